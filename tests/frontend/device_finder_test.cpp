/*
 * Tests how an operator's device name is read and how a device is found by it. ParseDeviceName
 * takes either an address or a MAC. SharedAddresses and ReadConnectFinding turn a listing into the
 * holders of one address, with their warnings. SelectDevice searches a loopback fleet by MAC or by
 * address and returns what a command needs, along with the other devices heard at that address.
 */
#include "frontend/device_finder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "frontend/operator_messages.h"
#include "simulator/running_simulator.h"
#include "support/scaled_clock.h"
#include "support/test_secret.h"

namespace quorvel {
namespace {

TEST(DeviceNameTest, AddressOrMacInEitherForm) {
    const auto address = ParseDeviceName("10.0.0.7");
    ASSERT_TRUE(address);
    EXPECT_EQ(address->address, (Ipv4Bytes{10, 0, 0, 7}));
    EXPECT_FALSE(address->mac);
    // Hex digits in either case, with hyphens or with colons, give the same MAC.
    for (const char* text : {"00-1a-2B-3c-4D-5e", "00:1A:2B:3C:4D:5E"}) {
        const auto mac = ParseDeviceName(text);
        ASSERT_TRUE(mac) << text;
        EXPECT_EQ(mac->mac, (MacBytes{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}));
        EXPECT_FALSE(mac->address);
    }
    // Refused: empty text, the all-zero and broadcast addresses, a byte over 255, a short MAC,
    // mixed separators, a non-hex digit and a plain word.
    for (const char* text : {"", "0.0.0.0", "255.255.255.255", "10.0.0.256", "00-1A-2B-3C-4D",
                             "00-1A:2B-3C-4D-5E", "00-1A-2B-3C-4D-5G", "device"})
        EXPECT_FALSE(ParseDeviceName(text)) << text;
    // A MAC-like text gets the MAC message; an address gets the same two-line refusal that the
    // address prompts give.
    EXPECT_EQ(InvalidDeviceMessage("00-1A-2B"), "Invalid MAC address [00-1A-2B]");
    EXPECT_EQ(InvalidDeviceMessage("10.0.0.256"),
              "Invalidate IP address [10.0.0.256]\n256 is above 255: each number is 0 to 255");
}

DeviceSnapshot At(std::uint8_t macTail, const Ipv4Bytes& address) {
    DeviceSnapshot device;
    device.mac = {0x02, 0x51, 0x0D, 0x00, 0x00, macTail};
    device.address = address;
    return device;
}

TEST(SharedAddressesTest, EveryAddressHeldByTwoOrMoreMacsWithThemInListOrder) {
    const Ipv4Bytes a{10, 0, 0, 7};
    const Ipv4Bytes b{10, 0, 0, 8};
    const Ipv4Bytes c{10, 0, 0, 9};
    struct Case {
        const char* name;
        std::vector<DeviceSnapshot> devices;
        std::vector<SharedAddress> shared;
    };
    const auto macs = [](std::initializer_list<std::uint8_t> tails) {
        std::vector<MacBytes> list;
        for (const std::uint8_t tail : tails)
            list.push_back(At(tail, {}).mac);
        return list;
    };
    // Groups come in order of first appearance: b is held first (tail 1), so its group leads even
    // though a has three holders. A MAC seen twice counts once.
    const Case cases[] = {
        {"empty", {}, {}},
        {"each address once", {At(1, a), At(2, b), At(3, c)}, {}},
        {"two pairs and a third device, by first appearance",
         {At(1, b), At(2, a), At(3, c), At(4, a), At(5, b), At(6, a)},
         {{b, macs({1, 5})}, {a, macs({2, 4, 6})}}},
        // One device listed twice is not two devices.
        {"one MAC twice", {At(1, a), At(1, a)}, {}},
    };
    for (const Case& each : cases) {
        EXPECT_EQ(SharedAddresses(each.devices), each.shared) << each.name;
        // FindSharedAddress returns a pointer into the given list, so it is checked by identity;
        // it returns nullptr for an address no group holds.
        for (const SharedAddress& shared : each.shared)
            EXPECT_EQ(FindSharedAddress(each.shared, shared.address), &shared) << each.name;
    }
    const auto shared = SharedAddresses(cases[2].devices);
    EXPECT_EQ(FindSharedAddress(shared, c), nullptr);
}

TEST(ConnectFindingTest, NoneOneOrSeveralAtTheAddressWithTheirWarnings) {
    const Ipv4Bytes asked{10, 0, 0, 7};
    const Ipv4Bytes elsewhere{10, 0, 0, 8};
    // A record left at its default takes the device's address, so only an explicitly given record
    // differs.
    const auto listed = [](std::uint8_t tail, const Ipv4Bytes& address, Ipv4Bytes record = {}) {
        DeviceSnapshot device = At(tail, address);
        device.recordAddress = record == Ipv4Bytes{} ? address : record;
        return device;
    };
    const DeviceSnapshot first = listed(1, asked);
    const DeviceSnapshot twin = listed(2, asked);
    const DeviceSnapshot other = listed(3, elsewhere);
    const DeviceSnapshot misrecorded = listed(4, asked, {10, 0, 0, 99});
    struct Case {
        const char* name;
        DevResult result;
        std::vector<DeviceSnapshot> devices;
        DevResult read;
        std::vector<std::uint8_t> found;  // MAC tails, in list order
        std::vector<std::string> sharedWarnings;
        std::vector<std::string> recordWarnings;
    };
    // Only DEV_OK keeps devices, and only those listed at the asked address; if none are listed,
    // it reads as DEV_NO_ANSWER. DEV_STOPPED and DEV_SOCKET_ERROR pass through with nothing found.
    const Case cases[] = {
        {"one", DEV_OK, {other, first}, DEV_OK, {1}, {}, {}},
        {"none answered", DEV_NO_ANSWER, {other}, DEV_NO_ANSWER, {}, {}, {}},
        // Answered, but the full list kept none of it.
        {"answered, not listed", DEV_OK, {other}, DEV_NO_ANSWER, {}, {}, {}},
        {"several",
         DEV_OK,
         {first, other, twin},
         DEV_OK,
         {1, 2},
         {SharedAddressMessage(asked, std::vector{first.mac, twin.mac})},
         {}},
        {"its record names another address",
         DEV_OK,
         {misrecorded},
         DEV_OK,
         {4},
         {},
         {RecordAddressMessage(misrecorded.mac, asked, {10, 0, 0, 99})}},
        {"stopped", DEV_STOPPED, {first}, DEV_STOPPED, {}, {}, {}},
        {"no socket", DEV_SOCKET_ERROR, {}, DEV_SOCKET_ERROR, {}, {}, {}},
        // Any other result of the look-up reads as no device there.
        {"denied", DEV_DENIED, {first}, DEV_NO_ANSWER, {}, {}, {}},
    };
    for (const Case& c : cases) {
        const ConnectFinding finding = ReadConnectFinding(c.result, asked, c.devices);
        EXPECT_EQ(finding.result, c.read) << c.name;
        std::vector<std::uint8_t> found;
        for (const DeviceSnapshot& device : finding.found)
            found.push_back(device.mac[5]);
        EXPECT_EQ(found, c.found) << c.name;
        // Shared holds exactly when more than one device was found.
        EXPECT_EQ(finding.Shared(), c.found.size() > 1) << c.name;
        EXPECT_EQ(finding.sharedWarnings, c.sharedWarnings) << c.name;
        EXPECT_EQ(finding.recordWarnings, c.recordWarnings) << c.name;
    }
}

// A small fleet on loopback and a client that reaches it.
class SelectDeviceTest : public testing::Test {
protected:
    void SetUp() override {
        devices_ = GenerateDevices(3);
        devices_[1].ports = 24;
        devices_[1].password = "pw";
        SimConfig config;
        config.secret = test::TestSecret();
        config.devices = devices_;
        fleet_ = std::make_unique<RunningSimulator>(std::move(config));
        ASSERT_TRUE(fleet_->Ok()) << fleet_->Error();
        client_ = std::make_unique<ProtocolClient>(
            test::TestSecret(),
            ClientSettings{.devicePort = fleet_->Port(), .broadcastAddress = {127, 255, 255, 255}});
    }

    std::vector<DeviceConfig> devices_;
    std::unique_ptr<RunningSimulator> fleet_;
    std::unique_ptr<ProtocolClient> client_;
};

// Both the MAC and the address of the second device must find it, along with its address, port
// count and password flag.
TEST_F(SelectDeviceTest, FindsTheDeviceByMacOrAddressWithWhatACommandNeeds) {
    const DeviceConfig& wanted = devices_[1];
    for (const std::string& text : {MacToText(wanted.mac), FormatIpv4(wanted.ip)}) {
        const auto selection = SelectDevice(*client_, *ParseDeviceName(text), 1);
        ASSERT_EQ(selection.result, DEV_OK) << text;
        ASSERT_TRUE(selection.device);
        EXPECT_EQ(selection.device->mac, wanted.mac);
        EXPECT_EQ(selection.device->ip, FormatIpv4(wanted.ip));
        EXPECT_EQ(selection.device->portCount, 24);
        EXPECT_TRUE(selection.device->passwordSet);
    }
}

// A MAC that no simulated device has gets DEV_NO_ANSWER and no device.
TEST_F(SelectDeviceTest, ADeviceNobodyAnswersForIsNotFound) {
    const auto selection = SelectDevice(*client_, *ParseDeviceName("02-51-00-00-00-77"), 1);
    EXPECT_EQ(selection.result, DEV_NO_ANSWER);
    EXPECT_FALSE(selection.device);
}

// The stop is requested before the call, so the search ends as DEV_STOPPED whatever number is
// passed.
TEST_F(SelectDeviceTest, AStopEndsTheSearchWithoutADevice) {
    std::stop_source stop;
    stop.request_stop();
    const auto selection =
        SelectDevice(*client_, *ParseDeviceName(MacToText(devices_[0].mac)), 7, stop.get_token());
    EXPECT_EQ(selection.result, DEV_STOPPED);
    EXPECT_FALSE(selection.device);
}

// Two devices at one address, and one whose record names another address
// than the one it lives at; the look-up's 5 s pass in about one.
TEST(SelectDeviceByAddress, HearsEveryDeviceThereAndMatchesRepliesBySource) {
    auto devices = GenerateDevices(3);
    devices[1].ip = devices[0].ip;
    devices[2].faults.recordIp = Ipv4Bytes{127, 0, 0, 99};
    SimConfig config;
    config.secret = test::TestSecret();
    config.devices = devices;
    RunningSimulator fleet(std::move(config));
    ASSERT_TRUE(fleet.Ok()) << fleet.Error();
    test::ScaledClock clock(5);
    // Each call makes a fresh client, so the device count below reflects only the searches made
    // with that client.
    const auto client = [&] {
        return std::make_unique<ProtocolClient>(
            test::TestSecret(),
            ClientSettings{.devicePort = fleet.Port(), .broadcastAddress = {127, 255, 255, 255}},
            clock, nullptr);
    };

    // By the shared address: both are heard, and the selection says so.
    auto shared = client();
    const auto both = SelectDevice(*shared, *ParseDeviceName(FormatIpv4(devices[0].ip)), 1);
    ASSERT_EQ(both.result, DEV_OK);
    // Only the two devices at the shared address are listed, not the third.
    EXPECT_EQ(shared->GetDeviceCount(), 2);
    EXPECT_THAT(both.sharers, testing::UnorderedElementsAre(devices[0].mac, devices[1].mac));
    // By MAC, the device is named beyond doubt: nothing to tell.
    const auto one = SelectDevice(*shared, *ParseDeviceName(MacToText(devices[0].mac)), 1);
    ASSERT_EQ(one.result, DEV_OK);
    EXPECT_TRUE(one.sharers.empty());

    // The device at .13 whose record says .99 is found at .13 only.
    auto misrecorded = client();
    const auto at13 = SelectDevice(*misrecorded, *ParseDeviceName(FormatIpv4(devices[2].ip)), 1);
    ASSERT_EQ(at13.result, DEV_OK);
    EXPECT_EQ(at13.device->mac, devices[2].mac);
    EXPECT_EQ(at13.device->ip, FormatIpv4(devices[2].ip));
    EXPECT_TRUE(at13.sharers.empty());
    // Replies are matched by their source address, so a record naming .99 does not make the device
    // answer there.
    const auto at99 = SelectDevice(*misrecorded, *ParseDeviceName("127.0.0.99"), 1);
    EXPECT_EQ(at99.result, DEV_NO_ANSWER);
    EXPECT_FALSE(at99.device);
}

}  // namespace
}  // namespace quorvel

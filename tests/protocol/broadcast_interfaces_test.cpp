// Limited broadcasts leave by every interface that leads to a LAN: a host
// with two networks on a scripted socket and interface list.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <system_error>

#include "protocol/command_layout.h"
#include "protocol/network_interfaces.h"
#include "protocol/protocol_client.h"
#include "support/command_replies.h"
#include "support/device_replies.h"
#include "support/fake_network.h"
#include "support/test_secret.h"

namespace quorvel {
namespace {

using test::BytesAt;
using test::FakeClock;
using test::FakeSocket;
using test::kDevicePort;
using test::kUnreachable;
using test::LoginGrant;
using test::MakeRecord;
using test::NonceOfRequest;
using test::SentDatagram;
using test::ShortReply;
using test::TestSecret;

constexpr Ticket kGrantedTicket{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const std::error_code kRefused = std::make_error_code(std::errc::permission_denied);

NetworkInterface Lan(unsigned index, const char* name, Ipv4Bytes address) {
    return {.index = index, .name = name, .address = address, .up = true, .canBroadcast = true};
}

const NetworkInterface kLoopback{
    .index = 1, .name = "lo", .address = Ipv4Bytes{127, 0, 0, 1}, .up = true, .loopback = true};
const NetworkInterface kNetA = Lan(2, "eth0", {10, 1, 0, 1});
const NetworkInterface kNetB = Lan(3, "eth1", {10, 2, 0, 1});

// (time since start, interface index) of datagrams sent.
using Sends = std::vector<std::pair<std::uint32_t, unsigned>>;

// Devices on net A, on net B, and one cabled to both.
const DeviceRecord kOnA = MakeRecord("On A", 0x11, {10, 1, 0, 11});
const DeviceRecord kOnB = MakeRecord("On B", 0x12, {172, 16, 5, 5});
const DeviceRecord kOnBoth = MakeRecord("On both", 0x13, {10, 1, 0, 13});

class BroadcastInterfacesTest : public testing::Test {
protected:
    // The client, made on first use with these settings.
    ProtocolClient& Client(ClientSettings settings = {.devicePort = kDevicePort}) {
        if (!client_) {
            client_ = std::make_unique<ProtocolClient>(
                TestSecret(), std::move(settings), clock_,
                [this] {
                    auto socket = std::make_unique<FakeSocket>(clock_);
                    socket_ = socket.get();
                    return socket;
                },
                [this] {
                    ++listings_;
                    return host_;
                });
            client_->OpenProtocolSocket();
            start_ = clock_.NowMs();
            // Each device answers what reaches its network; a routed send reaches net A.
            socket_->SetResponder([this](const SentDatagram& sent, FakeSocket& socket) {
                const unsigned lan = sent.interfaceIndex == 0 ? kNetA.index : sent.interfaceIndex;
                for (const DeviceRecord& device : lans_[lan])
                    Answer(sent, device, socket);
            });
        }
        return *client_;
    }

    static void Answer(const SentDatagram& sent, const DeviceRecord& device, FakeSocket& socket) {
        if (sent.bytes[1] == REQ_SEARCH) {
            socket.Deliver(test::SearchReply(device, NonceOfRequest(sent.bytes), TestSecret()), 10,
                           device.IpAddress);
            return;
        }
        if (BytesAt<6>(sent.bytes, kMessageMacOffset) != device.MacAddress)
            return;
        const Nonce nonce = BytesAt<kNonceSize>(sent.bytes, kMessageNonceOffset);
        socket.Deliver(
            sent.bytes[1] == REQ_LOGIN
                ? LoginGrant(device.MacAddress, device.IpAddress, nonce, kGrantedTicket,
                             TestSecret())
                : ShortReply(RSP_DONE, device.MacAddress, device.IpAddress, nonce, TestSecret()),
            10);
    }

    Sends Schedule() const {
        Sends schedule;
        for (const SentDatagram& sent : socket_->Sent())
            schedule.emplace_back(sent.atMs - start_, sent.interfaceIndex);
        return schedule;
    }

    std::multiset<std::string> Names() const {
        std::multiset<std::string> names;
        for (const DeviceSnapshot& device : client_->Table().Snapshot())
            names.insert(device.name);
        return names;
    }

    FakeClock clock_;
    FakeSocket* socket_ = nullptr;
    std::unique_ptr<ProtocolClient> client_;
    std::uint32_t start_ = 0;
    std::vector<NetworkInterface> host_{kLoopback, kNetA, kNetB};
    std::map<unsigned, std::vector<DeviceRecord>> lans_;
    int listings_ = 0;
};

TEST_F(BroadcastInterfacesTest, EachCopyOfASearchLeavesByEveryLanInterfaceAtItsTime) {
    host_.push_back({.index = 4, .name = "eth2", .address = Ipv4Bytes{10, 3, 0, 1}});  // down
    ASSERT_EQ(Client().SearchAllDevices(5), DEV_OK);
    EXPECT_EQ(Schedule(), (Sends{{0, 2}, {0, 3}, {2000, 2}, {2000, 3}, {4000, 2}, {4000, 3}}));
    const SentDatagram& first = socket_->Sent().front();
    EXPECT_TRUE(DigestMatches(first.bytes, TestSecret()));
    for (const SentDatagram& sent : socket_->Sent()) {
        EXPECT_EQ(sent.bytes, first.bytes);
        EXPECT_EQ(sent.to.address, kLimitedBroadcast);
        EXPECT_EQ(sent.to.port, kDevicePort);
        EXPECT_EQ(sent.source, sent.interfaceIndex == 2 ? *kNetA.address : *kNetB.address);
    }
    EXPECT_EQ(listings_, 1);
    // Replies come back once per interface: the queue is sized for both.
    EXPECT_EQ(socket_->QueueSizedFor(), 2u);
}

TEST_F(BroadcastInterfacesTest, DevicesOnEitherNetworkAreFoundAndOneOnBothIsOneRow) {
    lans_[kNetA.index] = {kOnA, kOnBoth};
    lans_[kNetB.index] = {kOnB, kOnBoth};
    ASSERT_EQ(Client().SearchAllDevices(3), DEV_OK);
    EXPECT_EQ(Names(), (std::multiset<std::string>{"On A", "On B", "On both"}));
    EXPECT_FALSE(Client().LastSendError());
}

struct FailureCase {
    const char* what;
    std::error_code onA;
    std::error_code onB;
    std::error_code reported;  // LastSendError
    std::multiset<std::string> found;
};

void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.what;
}

class InterfaceFailureTest : public BroadcastInterfacesTest,
                             public testing::WithParamInterface<FailureCase> {};

TEST_P(InterfaceFailureTest, ACopyLeftWhenAnyInterfaceTookIt) {
    const FailureCase& c = GetParam();
    lans_[kNetA.index] = {kOnA};
    lans_[kNetB.index] = {kOnB};
    Client();
    socket_->FailSendsVia(kNetA.index, c.onA);
    socket_->FailSendsVia(kNetB.index, c.onB);
    EXPECT_EQ(Client().SearchAllDevices(3), DEV_OK);
    EXPECT_EQ(Client().LastSendError(), c.reported);
    EXPECT_EQ(Names(), c.found);
    // Failed or not, every interface is tried at every copy.
    EXPECT_EQ(Schedule(), (Sends{{0, 2}, {0, 3}, {2000, 2}, {2000, 3}}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InterfaceFailureTest,
    testing::Values(FailureCase{"first_fails", kUnreachable, {}, {}, {"On B"}},
                    FailureCase{"second_fails", {}, kRefused, {}, {"On A"}},
                    FailureCase{"both_fail_last_told", kUnreachable, kRefused, kRefused, {}},
                    FailureCase{"both_fail_other_way", kRefused, kUnreachable, kUnreachable, {}}),
    [](const testing::TestParamInfo<FailureCase>& test) { return test.param.what; });

TEST_F(BroadcastInterfacesTest, ACommandByBroadcastLogsInAndCommandsByEveryInterface) {
    lans_[kNetB.index] = {kOnB};
    Client().Table().UpsertDevice(kOnB, true);
    EXPECT_EQ(Client().RebootDevice(kOnB.MacAddress, "172.16.5.5", ""), DEV_OK);
    // Login at 0 by both; its grant arrives at 10 and the command goes by both.
    EXPECT_EQ(Schedule(), (Sends{{0, 2}, {0, 3}, {10, 2}, {10, 3}}));
    EXPECT_EQ(socket_->Sent()[0].bytes, socket_->Sent()[1].bytes);
    EXPECT_EQ(socket_->Sent()[2].bytes, socket_->Sent()[3].bytes);
    EXPECT_EQ(socket_->Sent()[2].bytes[1], REQ_REBOOT);
    // The interfaces are listed once for the login and the command together.
    EXPECT_EQ(listings_, 1);
}

TEST_F(BroadcastInterfacesTest, ACommandWhoseCopiesAllFailSaysWhy) {
    Client().Table().UpsertDevice(kOnB, true);
    socket_->FailSendsVia(kNetA.index, kUnreachable);
    socket_->FailSendsVia(kNetB.index, kRefused);
    EXPECT_EQ(Client().RebootDevice(kOnB.MacAddress, "172.16.5.5", ""), DEV_NO_ANSWER);
    EXPECT_EQ(Client().LastSendError(), kRefused);
}

TEST_F(BroadcastInterfacesTest, NamedInterfacesNarrowTheBroadcasts) {
    lans_[kNetA.index] = {kOnA};
    lans_[kNetB.index] = {kOnB};
    // A name that is no longer there is passed over while another is.
    ASSERT_EQ(
        Client({.devicePort = kDevicePort, .interfaces = {"eth1", "eth7"}}).SearchAllDevices(1),
        DEV_OK);
    EXPECT_EQ(Schedule(), (Sends{{0, 3}}));
    EXPECT_EQ(Names(), (std::multiset<std::string>{"On B"}));
    EXPECT_EQ(socket_->QueueSizedFor(), 1u);
}

TEST_F(BroadcastInterfacesTest, NamedInterfacesAllGoneOrDownSendNothing) {
    host_ = {kLoopback, kNetA, kNetB};
    host_[2].up = false;
    ProtocolClient& client = Client({.devicePort = kDevicePort, .interfaces = {"eth1", "eth7"}});
    EXPECT_EQ(client.SearchAllDevices(3), DEV_OK);
    // Not sent where the routing table says instead: the operator asked for these.
    EXPECT_TRUE(socket_->Sent().empty());
    EXPECT_EQ(client.LastSendError(), std::make_error_code(std::errc::no_such_device));
}

TEST_F(BroadcastInterfacesTest, WithoutAnyLanInterfaceOnePlainSendGoesAsRouted) {
    const std::vector<std::vector<NetworkInterface>> hosts = {
        {},
        {kLoopback},
        {kLoopback,
         {.index = 4, .name = "down0", .address = Ipv4Bytes{10, 3, 0, 1}, .canBroadcast = true},
         {.index = 5, .name = "p2p0", .address = Ipv4Bytes{10, 4, 0, 1}, .up = true},
         {.index = 6, .name = "bare0", .up = true, .canBroadcast = true}},
    };
    for (const auto& host : hosts) {
        FakeClock clock;
        FakeSocket* socket = nullptr;
        ProtocolClient client(
            TestSecret(), {.devicePort = kDevicePort}, clock,
            [&] {
                auto made = std::make_unique<FakeSocket>(clock);
                socket = made.get();
                return made;
            },
            [&] { return host; });
        ASSERT_EQ(client.SearchAllDevices(3), DEV_OK);
        ASSERT_EQ(socket->Sent().size(), 2u) << host.size();
        for (const SentDatagram& sent : socket->Sent()) {
            EXPECT_EQ(sent.interfaceIndex, 0u);
            EXPECT_EQ(sent.to.address, kLimitedBroadcast);
        }
    }
}

TEST_F(BroadcastInterfacesTest, OtherDestinationsGoAsRoutedWithoutListingInterfaces) {
    ProtocolClient& client =
        Client({.devicePort = kDevicePort, .broadcastAddress = {10, 1, 0, 255}});
    EXPECT_EQ(client.SearchAllDevices(1), DEV_OK);
    EXPECT_EQ(client.ConnectDevice("10.1.0.11"), DEV_NO_ANSWER);
    EXPECT_EQ(client.RebootDevice(kOnA.MacAddress, "10.1.0.11", ""), DEV_NO_ANSWER);
    ASSERT_FALSE(socket_->Sent().empty());
    for (const SentDatagram& sent : socket_->Sent())
        EXPECT_EQ(sent.interfaceIndex, 0u);
    EXPECT_EQ(socket_->Sent().front().to.address, (Ipv4Bytes{10, 1, 0, 255}));
    // Only the look-up by address lists them, for a LAN that holds its address.
    EXPECT_EQ(listings_, 1);
}

TEST_F(BroadcastInterfacesTest, InterfacesAreListedAgainForEachOperation) {
    host_ = {kLoopback, kNetA};
    ASSERT_EQ(Client().SearchAllDevices(1), DEV_OK);
    EXPECT_EQ(Schedule(), (Sends{{0, 2}}));
    // A second network card comes up between two searches.
    host_.push_back(kNetB);
    start_ = clock_.NowMs();
    ASSERT_EQ(Client().SearchAllDevices(1), DEV_OK);
    EXPECT_EQ(Schedule().size(), 3u);
    EXPECT_EQ(Schedule()[1], (Sends::value_type{0, 2}));
    EXPECT_EQ(Schedule()[2], (Sends::value_type{0, 3}));
    EXPECT_EQ(listings_, 2);
    EXPECT_EQ(socket_->QueueSizedFor(), 2u);
}

struct ChoiceCase {
    const char* what;
    std::vector<std::string> names;
    std::vector<unsigned> chosen;
};

TEST(BroadcastInterfaceChoiceTest, OnlyInterfacesLeadingToALanAreChosen) {
    const std::vector<NetworkInterface> host = {
        kLoopback,
        kNetA,
        {.index = 4, .name = "down0", .address = Ipv4Bytes{10, 3, 0, 1}, .canBroadcast = true},
        {.index = 5, .name = "p2p0", .address = Ipv4Bytes{10, 4, 0, 1}, .up = true},
        {.index = 6, .name = "bare0", .up = true, .canBroadcast = true},
        kNetB,
    };
    const ChoiceCase cases[] = {
        {"every LAN", {}, {2, 3}},
        {"one named", {"eth1"}, {3}},
        {"both named, in any order", {"eth1", "eth0"}, {2, 3}},
        {"unusable ones named", {"lo", "down0", "p2p0", "bare0"}, {}},
        {"unknown name", {"wlan0"}, {}},
    };
    for (const ChoiceCase& c : cases) {
        std::vector<unsigned> chosen;
        for (const NetworkInterface& interface : BroadcastInterfaces(host, c.names))
            chosen.push_back(interface.index);
        EXPECT_EQ(chosen, c.chosen) << c.what;
    }
}

TEST(NetworkInterfaceListTest, TheHostsLoopbackIsListedWithItsAddress) {
    const auto host = ListNetworkInterfaces();
    const auto lo = std::find_if(host.begin(), host.end(),
                                 [](const NetworkInterface& i) { return i.name == "lo"; });
    ASSERT_NE(lo, host.end());
    EXPECT_TRUE(lo->loopback);
    EXPECT_GT(lo->index, 0u);
    EXPECT_EQ(lo->address, (Ipv4Bytes{127, 0, 0, 1}));
    EXPECT_FALSE(LeadsToLan(*lo));
}

TEST(AttachedSubnetTest, AnAddressIsOnTheLanOfTheInterfaceWhoseSubnetHoldsIt) {
    NetworkInterface eth0 = Lan(2, "eth0", {10, 1, 0, 1});
    eth0.netmask = Ipv4Bytes{255, 255, 255, 0};
    NetworkInterface wide = Lan(3, "eth1", {172, 16, 0, 1});
    wide.netmask = Ipv4Bytes{255, 240, 0, 0};
    struct Case {
        const NetworkInterface& interface;
        Ipv4Bytes address;
        bool attached;
    };
    const Case cases[] = {
        {eth0, {10, 1, 0, 7}, true},
        {eth0, {10, 1, 0, 255}, true},
        {eth0, {10, 1, 1, 7}, false},
        {eth0, {10, 2, 0, 7}, false},
        {wide, {172, 31, 255, 9}, true},
        {wide, {172, 32, 0, 1}, false},
        // Without a mask nothing is known to be on its LAN.
        {kNetA, {10, 1, 0, 7}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OnAttachedSubnet(c.interface, c.address), c.attached)
            << c.interface.name << " " << FormatIpv4(c.address);
}

}  // namespace
}  // namespace quorvel

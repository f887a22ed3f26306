/*
 * Tests how typed commands become actions and how those actions are run on a device. The Make
 * functions turn typed addresses, port lists and masks into an action or a refusal before any
 * device is known. UpgradeRefusal and ReviewAddressChange judge a choice against the listed
 * devices. RunDeviceCommand then checks the action against the selected device, calls the warn
 * hook before the password hook, and only then sends. A fixture runs three devices on loopback,
 * finds them by a search, and records every hook call in order.
 */
#include "frontend/command_engine.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "frontend/address_refusal.h"
#include "protocol/device_table.h"
#include "support/loopback_fleet.h"

namespace quorvel {
namespace {

// The address prompts' refusal, with its reason.
std::string Refused(std::string_view text) {
    // An accepted text reads as (taken), so a case that expected a refusal fails with a readable
    // value instead of an empty optional.
    return TypedAddressRefusal(text).value_or("(taken)");
}

// One typed address for the change-IP action; refusal builds the expected message from the text,
// and a null pointer means the action must be made.
struct TypedAddressCase {
    const char* name;
    const char* text;
    std::string (*refusal)(std::string_view);  // nothing: taken
};

class ChangeIpTyping : public ::testing::TestWithParam<TypedAddressCase> {};

// What the tool refuses on its command line, the window refuses in its
// dialog: both make the action here.
TEST_P(ChangeIpTyping, IsHeldToFourDecimalNumbersOfAHostAddress) {
    const TypedAddressCase& c = GetParam();
    const ActionOrRefusal made = MakeChangeIpAction(c.text);
    if (c.refusal == nullptr) {
        // The refusal is streamed so that an unexpected refusal shows its text.
        EXPECT_TRUE(made.action) << made.refusal;
        EXPECT_EQ(made.refusal, "");
    } else {
        EXPECT_FALSE(made.action);
        EXPECT_EQ(made.refusal, c.refusal(c.text));
    }
}

// The last three cases are well-formed but are not host addresses (this network, multicast,
// reserved), so they get the unusable-address message rather than the typed-form refusal. The
// lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Addresses, ChangeIpTyping,
    ::testing::Values(TypedAddressCase{"Host", "10.0.0.8", nullptr},
                      TypedAddressCase{"Loopback", "127.0.0.5", nullptr},
                      TypedAddressCase{"ShortForm", "010.1", Refused},
                      TypedAddressCase{"LeadingZero", "10.0.0.010", Refused},
                      TypedAddressCase{"ByteOver255", "10.0.0.300", Refused},
                      TypedAddressCase{"Limited", "255.255.255.255", Refused},
                      TypedAddressCase{"Empty", "", Refused},
                      TypedAddressCase{"ThisNetwork", "0.1.2.3", UnusableAddressMessage},
                      TypedAddressCase{"Multicast", "224.0.0.1", UnusableAddressMessage},
                      TypedAddressCase{"Reserved", "240.0.0.1", UnusableAddressMessage}),
    [](const auto& param) { return std::string(param.param.name); });

// A mask has bit n for port n+1, so 0x80000001 names ports 1 and 32. Here only the 1 to 32 range
// and an empty selection are checked; the device's own port count is checked when the command is
// run.
TEST(KillPortsTyping, ListsAndMarksAreCheckedBeforeTheDeviceIsKnown) {
    EXPECT_TRUE(MakeKillPortsAction("1-4,9").action);
    EXPECT_TRUE(MakeKillPortsAction(std::uint32_t{0x80000001}).action);
    const ActionOrRefusal malformed = MakeKillPortsAction("1-");
    EXPECT_FALSE(malformed.action);
    // Only the start of the malformed-list message is fixed; more text may follow it.
    EXPECT_NE(malformed.refusal.find("Invalid port list [1-]"), std::string::npos);
    EXPECT_EQ(MakeKillPortsAction("33").refusal, "Port 33 is outside 1 to 32");
    EXPECT_EQ(MakeKillPortsAction(std::uint32_t{0}).refusal, "Please select at least one port!");
}

DeviceSnapshot Listed(std::uint8_t macTail, const Ipv4Bytes& address) {
    DeviceSnapshot device;
    device.mac = {0x02, 0x51, 0x0D, 0x00, 0x00, macTail};
    device.address = address;
    return device;
}

TEST(UpgradeRefusalTest, OnlyAnAddressTwoDevicesAnswerAtIsRefused) {
    const std::vector<DeviceSnapshot> known{Listed(1, {10, 0, 0, 7}), Listed(2, {10, 0, 0, 7}),
                                            Listed(3, {10, 0, 0, 8})};
    EXPECT_EQ(UpgradeRefusal({.mac = known[0].mac, .ip = "10.0.0.7"}, known),
              SharedAddressRefusal("10.0.0.7", 2));
    EXPECT_EQ(UpgradeRefusal({.mac = known[2].mac, .ip = "10.0.0.8"}, known), std::nullopt);
    EXPECT_EQ(UpgradeRefusal({.ip = "10.0.0.9"}, {}), std::nullopt);
}

TEST(ReviewAddressChangeTest, NewUnchangedOrTakenByAnotherListedDevice) {
    DeviceSnapshot misrecorded = Listed(4, {10, 0, 0, 10});
    misrecorded.recordAddress = {10, 0, 0, 99};
    std::vector<DeviceSnapshot> known{Listed(1, {10, 0, 0, 7}), Listed(2, {10, 0, 0, 8}),
                                      Listed(3, {10, 0, 0, 8}), misrecorded};
    // Every device but the fourth gets a record matching its address, so only the fourth has a
    // record that differs.
    for (DeviceSnapshot& device : known) {
        if (device.mac != misrecorded.mac)
            device.recordAddress = device.address;
    }
    const SelectedDevice first{.mac = known[0].mac, .ip = "10.0.0.7"};
    const SelectedDevice fourth{.mac = misrecorded.mac, .ip = "10.0.0.10"};
    struct Case {
        const char* name;
        SelectedDevice device;
        Ipv4Bytes address;
        AddressChangeKind kind;
        std::vector<std::uint8_t> holders;  // MAC tails, in list order
    };
    const Case cases[] = {
        {"free address", first, {10, 0, 0, 9}, AddressChangeKind::kNew, {}},
        {"its own address", first, {10, 0, 0, 7}, AddressChangeKind::kUnchanged, {}},
        {"held by two others", first, {10, 0, 0, 8}, AddressChangeKind::kTaken, {2, 3}},
        {"held by itself and another",
         {.mac = known[1].mac, .ip = "10.0.0.8"},
         {10, 0, 0, 8},
         AddressChangeKind::kTaken,
         {3}},
        // Sent all the same: the device's record names another address.
        {"where it answers, its record elsewhere",
         fourth,
         {10, 0, 0, 10},
         AddressChangeKind::kNew,
         {}},
        {"a device not listed",
         {.mac = Listed(9, {}).mac, .ip = "10.0.0.20"},
         {10, 0, 0, 20},
         AddressChangeKind::kUnchanged,
         {}},
    };
    for (const Case& c : cases) {
        const AddressChange change = ReviewAddressChange(c.device, c.address, known);
        EXPECT_EQ(change.kind, c.kind) << c.name;
        std::vector<std::uint8_t> holders;
        for (const DeviceSnapshot& holder : change.holders)
            holders.push_back(holder.mac[5]);
        EXPECT_EQ(holders, c.holders) << c.name;
    }
}

// Two devices on loopback, the first with a password, found by a search.
class RunDeviceCommandTest : public ::testing::Test {
protected:
    // Three devices must answer the search before any test runs, so that Selected can index the
    // table.
    void SetUp() override {
        ASSERT_TRUE(fleet_.Ok()) << fleet_.Error();
        ASSERT_EQ(client_->SearchAllDevices(1), DEV_OK);
        ASSERT_EQ(client_->GetDeviceCount(), 3);
    }

    static DeviceConfig Device(std::uint8_t number, std::int32_t ports, std::string password) {
        DeviceConfig device = test::NumberedDevice(number, std::move(password));
        device.ports = ports;
        return device;
    }

    // Builds the selection from the client's table entry at index. The tests take index i as the
    // i-th configured device, and at throws past the end.
    SelectedDevice Selected(std::size_t index) {
        const DeviceSnapshot device = client_->Table().Snapshot().at(index);
        return {.mac = device.mac,
                .ip = FormatIpv4(device.address),
                .portCount = device.portCount,
                .passwordSet = device.passwordSet};
    }

    DeviceStatus Status(std::size_t index) { return *fleet_.Get().DeviceStatusOf(index); }

    // Hooks that note each call in order and give password, or none.
    CommandHooks Noting(std::optional<std::string> password) {
        CommandHooks hooks;
        hooks.warn = [this](const std::string& warning) { calls_.push_back("warn: " + warning); };
        hooks.askPassword = [this, password](const SelectedDevice& device) {
            calls_.push_back("ask: " + MacToText(device.mac));
            return password ? std::optional(DevicePassword(*password)) : std::nullopt;
        };
        return hooks;
    }

    // Members are built in declaration order, so the fleet runs before client_ is made from it.
    // The third device reports 0 ports.
    RunningSimulator fleet_{
        test::TestFleet({Device(1, 8, "secret"), Device(2, 32, ""), Device(3, 0, "")})};
    std::unique_ptr<ProtocolClient> client_ = test::ClientOf(fleet_);
    std::vector<std::string> calls_;
};

TEST_F(RunDeviceCommandTest, WarnsThenAsksThePasswordThenCarriesTheCommand) {
    const ActionOrRefusal changeIp = MakeChangeIpAction("127.0.0.12");
    ASSERT_TRUE(changeIp.action);
    const CommandOutcome outcome =
        RunDeviceCommand(*client_, Selected(0), *changeIp.action, Noting("secret"));
    EXPECT_EQ(outcome.end, CommandEnd::kCarried);
    EXPECT_EQ(outcome.result, DEV_OK);
    EXPECT_EQ(calls_, (std::vector<std::string>{
                          "warn: Warning: 127.0.0.12 is already the address of 02-51-00-00-00-02",
                          "ask: 02-51-00-00-00-01"}));
    EXPECT_EQ(Status(0).address, (Ipv4Bytes{127, 0, 0, 12}));
}

// With kAgreed the taken address raises no warning; only the password is asked for.
TEST_F(RunDeviceCommandTest, ATakenAddressTheOperatorAgreedToGoesWithoutAWarning) {
    // The second device's address.
    const ActionOrRefusal changeIp = MakeChangeIpAction("127.0.0.12", TakenAddress::kAgreed);
    ASSERT_TRUE(changeIp.action);
    const CommandOutcome outcome =
        RunDeviceCommand(*client_, Selected(0), *changeIp.action, Noting("secret"));
    EXPECT_EQ(outcome.result, DEV_OK);
    EXPECT_EQ(calls_, std::vector<std::string>{"ask: 02-51-00-00-00-01"});
    EXPECT_EQ(Status(0).address, (Ipv4Bytes{127, 0, 0, 12}));
}

// Noting({}) would give no password, but the second device has none set, so the hook is never
// called and the mask lands as sent.
TEST_F(RunDeviceCommandTest, ADeviceWithoutPasswordIsNotAsked) {
    const ActionOrRefusal kill = MakeKillPortsAction(std::uint32_t{0x80000001});
    const CommandOutcome outcome =
        RunDeviceCommand(*client_, Selected(1), *kill.action, Noting({}));
    EXPECT_EQ(outcome.result, DEV_OK);
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(Status(1).killedPorts, 0x80000001u);
}

TEST_F(RunDeviceCommandTest, NothingIsSentWhenRefusedOrWithoutPassword) {
    struct Case {
        std::size_t device;
        ActionOrRefusal made;
        CommandEnd end;
        std::string refusal;
    };
    std::vector<Case> cases;
    cases.push_back(
        {0, MakeKillPortsAction("9"), CommandEnd::kRefused, "Port 9 is outside 1 to 8"});
    // Bit 8 is port 9, so the mask form gets the same refusal as the list form on an eight-port
    // device.
    cases.push_back({0, MakeKillPortsAction(std::uint32_t{1} << 8), CommandEnd::kRefused,
                     "Port 9 is outside 1 to 8"});
    cases.push_back({2, MakeKillPortsAction("1"), CommandEnd::kRefused,
                     "02-51-00-00-00-03 reports 0 ports: it has none to kill"});
    // Rebooting the password device with no password given ends as kNoPassword, with an empty
    // refusal.
    cases.push_back({0, {MakeRebootAction(), {}}, CommandEnd::kNoPassword, ""});
    // The count is taken after the search in SetUp, so an unchanged count at the end shows that
    // none of these cases sent a datagram.
    const std::uint64_t received = fleet_.Get().Stats().datagramsReceived;
    for (const Case& c : cases) {
        const CommandOutcome outcome =
            RunDeviceCommand(*client_, Selected(c.device), *c.made.action, Noting({}));
        EXPECT_EQ(outcome.end, c.end) << c.refusal;
        EXPECT_EQ(outcome.refusal, c.refusal);
    }
    EXPECT_EQ(fleet_.Get().Stats().datagramsReceived, received);
    for (std::size_t device = 0; device < 3; ++device)
        EXPECT_EQ(Status(device).commandsCarriedOut, 0u) << device;
}

TEST_F(RunDeviceCommandTest, LoopbackIsOnlyForADeviceOnLoopback) {
    const ActionOrRefusal changeIp = MakeChangeIpAction("127.0.0.99");
    SelectedDevice elsewhere = Selected(1);
    elsewhere.ip = "10.0.0.7";
    const CommandOutcome outcome =
        RunDeviceCommand(*client_, elsewhere, *changeIp.action, Noting({}));
    EXPECT_EQ(outcome.end, CommandEnd::kRefused);
    EXPECT_EQ(outcome.refusal, UnusableAddressMessage("127.0.0.99"));
}

// The runExchange hook receives the exchange and decides where it runs. Here it requests a stop
// before running it, so the reboot ends as DEV_STOPPED and the device never starts rebooting. No
// password prompt is set, and the passwordless second device does not need one.
TEST_F(RunDeviceCommandTest, TheExchangeRunsWhereTheFrontEndRunsIt) {
    CommandHooks hooks;
    int exchanges = 0;
    std::stop_source stop;
    hooks.runExchange = [&](const auto& exchange) {
        ++exchanges;
        stop.request_stop();
        return exchange(stop.get_token());
    };
    const CommandOutcome outcome =
        RunDeviceCommand(*client_, Selected(1), *MakeRebootAction(), hooks);
    EXPECT_EQ(exchanges, 1);
    EXPECT_EQ(outcome.result, DEV_STOPPED);
    EXPECT_FALSE(Status(1).rebooting);
}

}  // namespace
}  // namespace quorvel

// Login and the device commands of the client against simulated fleets on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "support/loopback_fleet.h"
#include "support/promptly.h"
#include "support/stop_from_another_thread.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using test::StopFromAnotherThread;
constexpr const char* kNewIp = "127.0.0.40";
constexpr Ipv4Bytes kNewAddress{127, 0, 0, 40};

// Three devices at 127.0.0.11 to .13; the second has a password.
std::vector<DeviceConfig> ThreeDevices(DeviceFaults faultsOfSecond = {}) {
    auto devices = GenerateDevices(3);
    devices[1].password = "pw-2";
    devices[1].faults = faultsOfSecond;
    return devices;
}

class FleetCommands : public testing::Test {
protected:
    void StartFleet(std::vector<DeviceConfig> devices, std::uint32_t rebootMs = kDefaultRebootMs) {
        devices_ = devices;
        SimConfig config = test::TestFleet(std::move(devices));
        config.rebootMs = rebootMs;
        fleet_ = std::make_unique<RunningSimulator>(std::move(config));
        ASSERT_TRUE(fleet_->Ok()) << fleet_->Error();
        client_ = test::ClientOf(*fleet_);
    }

    const MacBytes& Mac(std::size_t i) const { return devices_[i].mac; }
    std::string Ip(std::size_t i) const { return FormatIpv4(devices_[i].ip); }
    DeviceStatus Status(std::size_t i) const { return *fleet_->Get().DeviceStatusOf(i); }

    // The table index of device i.
    int IndexOf(std::size_t i) const {
        const auto entries = client_->Table().Entries();
        for (std::size_t k = 0; k < entries.size(); ++k) {
            if (entries[k].Record.MacAddress == Mac(i))
                return static_cast<int>(k);
        }
        return -1;
    }

    // Runs an operation and measures how long it took.
    DevResult Timed(const std::function<DevResult()>& operation,
                    std::chrono::milliseconds& took) const {
        const auto start = std::chrono::steady_clock::now();
        const DevResult result = operation();
        took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        return result;
    }

    std::vector<DeviceConfig> devices_;
    std::unique_ptr<RunningSimulator> fleet_;
    std::unique_ptr<ProtocolClient> client_;
};

struct CommandCase {
    const char* what;
    std::function<DevResult(ProtocolClient&, const MacBytes&, const std::string&, const char*)> run;
    std::function<bool(const DeviceStatus&)> carriedOut;
};

struct AddressedCase {
    CommandCase command;
    bool broadcast;  // found by a broadcast search, else by connect
};

void PrintTo(const AddressedCase& c, std::ostream* out) {
    *out << c.command.what << (c.broadcast ? " by broadcast" : " by unicast");
}

class FleetCommandTest : public FleetCommands, public testing::WithParamInterface<AddressedCase> {};

TEST_P(FleetCommandTest, RightPasswordCarriesItOutAndAWrongOneIsRefused) {
    const AddressedCase& c = GetParam();
    // Rebooted devices stay silent for the rest of the test.
    StartFleet(ThreeDevices(), kMaxDelayMs);
    if (c.broadcast)
        ASSERT_EQ(client_->SearchAllDevices(1), DEV_OK);
    else
        ASSERT_EQ(client_->ConnectDevice(Ip(1)), DEV_OK);
    ASSERT_GE(IndexOf(1), 0);
    EXPECT_EQ(client_->Table().Entries()[IndexOf(1)].FoundByBroadcast, c.broadcast ? 1u : 0u);

    for (const char* wrong : {"", "pw-3", "PW-2"})
        EXPECT_EQ(c.command.run(*client_, Mac(1), Ip(1), wrong), DEV_DENIED) << wrong;
    EXPECT_EQ(Status(1).commandsCarriedOut, 0u);
    EXPECT_FALSE(c.command.carriedOut(Status(1)));

    EXPECT_EQ(c.command.run(*client_, Mac(1), Ip(1), "pw-2"), DEV_OK);
    EXPECT_EQ(Status(1).commandsCarriedOut, 1u);
    EXPECT_TRUE(c.command.carriedOut(Status(1)));
    // The rest of the fleet is untouched.
    EXPECT_EQ(Status(0).commandsCarriedOut + Status(2).commandsCarriedOut, 0u);
}

const CommandCase kSetIp{
    "SetIp",
    [](ProtocolClient& client, const MacBytes& mac, const std::string& ip, const char* password) {
        return client.ChangeDeviceIp(mac, ip, kNewIp, password);
    },
    [](const DeviceStatus& status) { return status.address == kNewAddress; }};
const CommandCase kReboot{
    "Reboot",
    [](ProtocolClient& client, const MacBytes& mac, const std::string& ip, const char* password) {
        return client.RebootDevice(mac, ip, password);
    },
    [](const DeviceStatus& status) { return status.rebooting; }};
const CommandCase kKillPorts{
    "KillPorts1And3",
    [](ProtocolClient& client, const MacBytes& mac, const std::string& ip, const char* password) {
        return client.KillDevicePorts(mac, ip, password, 0x5);
    },
    [](const DeviceStatus& status) { return status.killedPorts == 0x5; }};

INSTANTIATE_TEST_SUITE_P(Commands, FleetCommandTest,
                         testing::Values(AddressedCase{kSetIp, true}, AddressedCase{kSetIp, false},
                                         AddressedCase{kReboot, true},
                                         AddressedCase{kReboot, false},
                                         AddressedCase{kKillPorts, true},
                                         AddressedCase{kKillPorts, false}),
                         [](const testing::TestParamInfo<AddressedCase>& param) {
                             return std::string(param.param.command.what) +
                                    (param.param.broadcast ? "ByBroadcast" : "ByUnicast");
                         });

TEST_F(FleetCommands, ChangedAddressIsFoundByANewSearchAtTheSamePlace) {
    StartFleet(ThreeDevices());
    ASSERT_EQ(client_->SearchAllDevices(1), DEV_OK);
    ASSERT_EQ(client_->GetDeviceCount(), 3);
    const int index = IndexOf(1);
    ASSERT_GE(index, 0);

    ASSERT_EQ(client_->ChangeDeviceIp(Mac(1), Ip(1), kNewIp, "pw-2"), DEV_OK);
    DeviceInfo info;
    ASSERT_TRUE(client_->GetDeviceInfo(index, info));
    EXPECT_EQ(info.ip, kNewIp);
    EXPECT_EQ(client_->Table().Entries()[index].FoundByBroadcast, 1u);

    ASSERT_EQ(client_->SearchAllDevices(1), DEV_OK);
    ASSERT_EQ(client_->GetDeviceCount(), 3);
    EXPECT_EQ(IndexOf(1), index);
    ASSERT_TRUE(client_->GetDeviceInfo(index, info));
    EXPECT_EQ(info.ip, kNewIp);

    // Reached by unicast at the new address, and commanded there.
    ASSERT_EQ(client_->ConnectDevice(kNewIp), DEV_OK);
    EXPECT_EQ(client_->Table().Entries()[IndexOf(1)].FoundByBroadcast, 0u);
    EXPECT_EQ(client_->KillDevicePorts(Mac(1), kNewIp, "pw-2", 1u << 15), DEV_OK);
    EXPECT_EQ(Status(1).killedPorts, 0x8000u);
}

TEST_F(FleetCommands, RebootedDeviceIsSilentForAWhile) {
    StartFleet(ThreeDevices(), 1500);
    ASSERT_EQ(client_->RebootDevice(Mac(2), Ip(2), ""), DEV_OK);
    // The first copy of the search meets the silence; the one 2 s later is answered.
    std::chrono::milliseconds took{};
    EXPECT_EQ(Timed([&] { return client_->ConnectDevice(Ip(2)); }, took), DEV_OK);
    EXPECT_GE(took, 1900ms);
}

TEST_F(FleetCommands, RefusalFaultsGiveDenied) {
    DeviceFaults denyLogin;
    denyLogin.denyLogin = true;
    DeviceFaults denyCommand;
    denyCommand.denyCommand = true;
    DeviceFaults otherType;
    otherType.commandReplyType = 4;
    for (const DeviceFaults& faults : {denyLogin, denyCommand, otherType}) {
        StartFleet(ThreeDevices(faults));
        EXPECT_EQ(client_->ChangeDeviceIp(Mac(1), Ip(1), kNewIp, "pw-2"), DEV_DENIED);
        EXPECT_EQ(client_->KillDevicePorts(Mac(1), Ip(1), "pw-2", 1), DEV_DENIED);
        EXPECT_EQ(Status(1).commandsCarriedOut, 0u);
        EXPECT_EQ(Status(1).address, devices_[1].ip);
    }
}

TEST_F(FleetCommands, LostRequestsAreMadeUpByTheResends) {
    DeviceFaults faults;
    faults.dropFirst = 1;
    StartFleet(ThreeDevices(faults));
    std::chrono::milliseconds took{};
    EXPECT_EQ(Timed([&] { return client_->KillDevicePorts(Mac(1), Ip(1), "pw-2", 0x5); }, took),
              DEV_OK);
    EXPECT_GE(took, 1900ms);
    EXPECT_EQ(Status(1).killedPorts, 0x5u);
}

TEST_F(FleetCommands, StrayCopiesAreDroppedAndTheAnswerTaken) {
    DeviceFaults faults;
    faults.strayCopies = true;
    StartFleet(ThreeDevices(faults));
    ASSERT_EQ(client_->SearchAllDevices(1), DEV_OK);
    EXPECT_EQ(client_->ChangeDeviceIp(Mac(1), Ip(1), kNewIp, "pw-2"), DEV_OK);
    EXPECT_EQ(client_->RebootDevice(Mac(0), Ip(0), ""), DEV_OK);
}

TEST_F(FleetCommands, AnswerFromAnotherMacIsTakenByUnicastOnly) {
    DeviceFaults faults;
    faults.otherMac = true;
    StartFleet(ThreeDevices(faults));
    // Not in the table: unicast, where the address in the answer will do.
    EXPECT_EQ(client_->KillDevicePorts(Mac(1), Ip(1), "pw-2", 0x5), DEV_OK);

    ASSERT_EQ(client_->SearchAllDevices(1), DEV_OK);
    std::chrono::milliseconds took{};
    EXPECT_EQ(Timed([&] { return client_->RebootDevice(Mac(1), Ip(1), "pw-2"); }, took),
              DEV_NO_ANSWER);
    EXPECT_GE(took, 4900ms);
    EXPECT_FALSE(Status(1).rebooting);
}

TEST_F(FleetCommands, SilentDeviceGivesNoAnswerAfterFiveSeconds) {
    DeviceFaults faults;
    faults.silent = true;
    StartFleet(ThreeDevices(faults));
    std::chrono::milliseconds took{};
    EXPECT_EQ(Timed([&] { return client_->ChangeDeviceIp(Mac(1), Ip(1), kNewIp, "pw-2"); }, took),
              DEV_NO_ANSWER);
    EXPECT_GE(took, 4900ms);
    EXPECT_LT(took, 10s);
    EXPECT_EQ(Status(1).address, devices_[1].ip);
}

TEST_F(FleetCommands, StoppedRebootIsNotCarriedOutAndTheNextCommandIs) {
    // Device 1 grants the login 2 s after each copy; the stop comes well before.
    DeviceFaults faults;
    faults.delayMs = 2000;
    StartFleet(ThreeDevices(faults));
    StopFromAnotherThread stopper(StopFromAnotherThread::After(200ms));
    EXPECT_EQ(client_->RebootDevice(Mac(1), Ip(1), "pw-2", stopper.Token()), DEV_STOPPED);
    const auto tookToStop = stopper.TookToStop(std::chrono::steady_clock::now());
    ASSERT_TRUE(tookToStop) << "ended before the stop";
    EXPECT_LT(*tookToStop, test::kPromptly);

    // The grant has come and waits in the client's socket: no command followed it.
    std::this_thread::sleep_for(2200ms);
    EXPECT_EQ(Status(1).commandsCarriedOut, 0u);
    EXPECT_FALSE(Status(1).rebooting);

    EXPECT_EQ(client_->KillDevicePorts(Mac(0), Ip(0), "", 0x5), DEV_OK);
    EXPECT_EQ(Status(0).killedPorts, 0x5u);
}

}  // namespace
}  // namespace quorvel

// A device that restarts after taking a firmware body, and the ways its
// restart goes wrong, seen as the tool sees them: by searching for its MAC.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "firmware/firmware_upload.h"
#include "protocol/device_table.h"
#include "simulator/running_simulator.h"
#include "support/loopback_fleet.h"
#include "support/test_secret.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using test::NumberedDevice;

// Long enough that a one-second search fits well inside it.
constexpr std::uint32_t kUploadRestartMs = 4000;
const MacBytes kRestartingMac = NumberedDevice(1).mac;  // at 127.0.0.11
const MacBytes kNeighbourMac = NumberedDevice(2).mac;

DevResult UploadBody(const char* ip, std::uint16_t port) {
    return SendFirmware(ip, port, std::vector<std::uint8_t>(4096, 0x5A), "", test::TestSecret(),
                        {});
}

// What one broadcast search of the fleet hears from the device with this MAC.
std::optional<DeviceSnapshot> SearchForMac(const RunningSimulator& sim, const MacBytes& mac) {
    const auto client = test::ClientOf(sim);
    if (client->SearchAllDevices(1) != DEV_OK)
        return std::nullopt;
    for (const DeviceSnapshot& device : client->Table().Snapshot()) {
        if (device.mac == mac && device.answered)
            return device;
    }
    return std::nullopt;
}

// Searches again and again, as a verification does, until the device answers
// or limit has passed.
std::optional<DeviceSnapshot> SearchUntilBack(const RunningSimulator& sim, const MacBytes& mac,
                                              std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        if (auto found = SearchForMac(sim, mac))
            return found;
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

// Two devices on firmware 2.2.0 that run 2.3.0 once they take a body; the
// first has the faults given, the second none.
SimConfig FleetWithFirst(const DeviceFaults& faults) {
    std::vector<DeviceConfig> devices{NumberedDevice(1), NumberedDevice(2)};
    devices[0].faults = faults;
    SimConfig config = test::TestFleet(std::move(devices));
    config.firmwareAfterUpload = "2.3.0";
    return config;
}

bool FirstRestarting(RunningSimulator& sim) {
    return sim.Get().DeviceStatusOf(0)->rebooting;
}

struct RestartCase {
    std::string name;
    DeviceFaults faults;
    std::optional<std::string> versionBack;  // empty: never back
    std::string addressBack;
};

class DeviceAfterUpload : public testing::TestWithParam<RestartCase> {};

TEST_P(DeviceAfterUpload, IsSilentWhileItRestartsThenAnswersAsItsFaultsSay) {
    const RestartCase& c = GetParam();
    RunningSimulator sim(FleetWithFirst(c.faults));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    const auto before = SearchForMac(sim, kRestartingMac);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->version, "2.2.0");

    ASSERT_EQ(UploadBody("127.0.0.11", sim.Port()), DEV_OK);
    ASSERT_EQ(UploadBody("127.0.0.12", sim.Port()), DEV_OK);
    ASSERT_TRUE(FirstRestarting(sim));
    EXPECT_FALSE(SearchForMac(sim, kRestartingMac));
    // The silence counts only when the restart outlasted the search.
    ASSERT_TRUE(FirstRestarting(sim)) << "the restart ended before the search did";
    // Its healthy neighbour runs the new version at once.
    const auto neighbour = SearchForMac(sim, kNeighbourMac);
    ASSERT_TRUE(neighbour);
    EXPECT_EQ(neighbour->version, "2.3.0");

    if (!c.versionBack) {
        // Past the time a restart takes, and still nothing.
        std::this_thread::sleep_for(std::chrono::milliseconds(c.faults.restartAfterUploadMs));
        EXPECT_FALSE(SearchUntilBack(sim, kRestartingMac, 2s));
        EXPECT_TRUE(FirstRestarting(sim));
        return;
    }
    const auto back = SearchUntilBack(sim, kRestartingMac, 30s);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->version, *c.versionBack);
    EXPECT_EQ(FormatIpv4(back->address), c.addressBack);
    EXPECT_EQ(FormatIpv4(back->recordAddress), c.addressBack);
    EXPECT_EQ(FormatIpv4(sim.Get().DeviceStatusOf(0)->address), c.addressBack);
}

INSTANTIATE_TEST_SUITE_P(
    Restart, DeviceAfterUpload,
    testing::Values(
        RestartCase{"BackWithTheNewVersion",
                    {.restartAfterUploadMs = kUploadRestartMs},
                    "2.3.0",
                    "127.0.0.11"},
        RestartCase{"FallsBackToTheVersionItHad",
                    {.restartAfterUploadMs = kUploadRestartMs, .fallbackAfterUpload = true},
                    "2.2.0",
                    "127.0.0.11"},
        RestartCase{"BackAtAnotherAddress",
                    {.restartAfterUploadMs = kUploadRestartMs, .movedAfterUpload = true},
                    "2.3.0",
                    "127.100.0.11"},
        // The restart's time runs out, and it stays silent all the same.
        RestartCase{"NeverBack",
                    {.restartAfterUploadMs = 500, .neverBackAfterUpload = true},
                    std::nullopt,
                    ""}),
    [](const testing::TestParamInfo<RestartCase>& tested) { return tested.param.name; });

TEST(DeviceAfterUpload, BackOnlyAfterAVerificationsTimeStillRunsTheNewVersion) {
    RunningSimulator sim(FleetWithFirst({.restartAfterUploadMs = kUploadRestartMs}));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    ASSERT_EQ(UploadBody("127.0.0.11", sim.Port()), DEV_OK);
    // A watcher that gives up well inside the restart hears nothing...
    EXPECT_FALSE(SearchUntilBack(sim, kRestartingMac, 1500ms));
    ASSERT_TRUE(FirstRestarting(sim)) << "the restart ended before the watcher gave up";
    // ...while one that waits long enough hears the new version.
    const auto back = SearchUntilBack(sim, kRestartingMac, 30s);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->version, "2.3.0");
}

TEST(DeviceAfterUpload, TakesNoUploadWhileItRestartsAndTakesOneAfterwards) {
    RunningSimulator sim(FleetWithFirst({.restartAfterUploadMs = kUploadRestartMs}));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    ASSERT_EQ(UploadBody("127.0.0.11", sim.Port()), DEV_OK);
    EXPECT_NE(UploadBody("127.0.0.11", sim.Port()), DEV_OK);
    ASSERT_TRUE(FirstRestarting(sim)) << "the restart ended before the second upload did";
    EXPECT_EQ(sim.Get().Uploads().Stats().bodiesStored, 1u);

    ASSERT_TRUE(SearchUntilBack(sim, kRestartingMac, 30s));
    EXPECT_EQ(UploadBody("127.0.0.11", sim.Port()), DEV_OK);
    EXPECT_EQ(sim.Get().Uploads().Stats().bodiesStored, 2u);
}

// Whether the neighbour refuses uploads decides whether every device shares
// one listener or each has its own: the moved address is served either way.
class MovedDevice : public testing::TestWithParam<bool> {};

TEST_P(MovedDevice, TakesUploadsAtItsNewAddressAndNoneAtItsOld) {
    SimConfig config = FleetWithFirst({.restartAfterUploadMs = 1000, .movedAfterUpload = true});
    config.devices[1].faults.refuseUpload = GetParam();
    RunningSimulator sim(std::move(config));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    ASSERT_EQ(UploadBody("127.0.0.11", sim.Port()), DEV_OK);
    const auto back = SearchUntilBack(sim, kRestartingMac, 30s);
    ASSERT_TRUE(back);
    ASSERT_EQ(FormatIpv4(back->address), "127.100.0.11");

    EXPECT_NE(UploadBody("127.0.0.11", sim.Port()), DEV_OK);
    EXPECT_EQ(sim.Get().Uploads().Stats().bodiesStored, 1u);
    EXPECT_EQ(UploadBody("127.100.0.11", sim.Port()), DEV_OK);
    EXPECT_EQ(sim.Get().Uploads().Stats().bodiesStored, 2u);
}

INSTANTIATE_TEST_SUITE_P(Listeners, MovedDevice, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& tested) {
                             return tested.param ? "EachDeviceItsOwn" : "OneShared";
                         });

TEST(DeviceAfterUpload, WithoutARestartItAnswersAtOnceWithTheNewVersion) {
    RunningSimulator sim(FleetWithFirst({}));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    ASSERT_EQ(UploadBody("127.0.0.11", sim.Port()), DEV_OK);
    EXPECT_FALSE(FirstRestarting(sim));
    const auto seen = SearchForMac(sim, kRestartingMac);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->version, "2.3.0");
}

}  // namespace
}  // namespace quorvel

// Devices that change over time: silent for a while (or for good) from some
// moment after the start, and a firmware version that changes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "simulator/virtual_device.h"
#include "support/loopback_fleet.h"

namespace quorvel {
namespace {

using std::chrono::milliseconds;
using TimePoint = VirtualDevice::TimePoint;

const TimePoint kBegun = TimePoint{} + std::chrono::hours(100);

VirtualDevice Scheduled(const DeviceFaults& faults) {
    DeviceConfig config = test::NumberedDevice(1);
    config.faults = faults;
    VirtualDevice device(config);
    device.Begin(kBegun);
    return device;
}

TEST(ScheduledFaults, SilentFromItsMomentForItsTimeOrForGood) {
    struct Case {
        const char* name;
        DeviceFaults faults;
        // Milliseconds after the start, and whether a request is taken then.
        std::vector<std::pair<int, bool>> takes;
    };
    const Case cases[] = {
        {"for a while",
         {.silentAfterMs = 1000, .silentForMs = 500},
         {{0, true}, {999, true}, {1000, false}, {1499, false}, {1500, true}, {99000, true}}},
        {"for good", {.silentAfterMs = 1000}, {{999, true}, {1000, false}, {86400000, false}}},
        {"a length alone is no silence", {.silentForMs = 500}, {{0, true}, {400, true}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        VirtualDevice device = Scheduled(test.faults);
        for (const auto& [ms, takes] : test.takes) {
            EXPECT_EQ(device.TakesRequest(kBegun + milliseconds(ms)), takes) << ms << " ms";
            EXPECT_EQ(device.TakesUpload(kBegun + milliseconds(ms)), takes) << ms << " ms";
        }
    }
}

TEST(ScheduledFaults, FirmwareChangesAtItsMomentAndStaysThroughARestart) {
    const auto version = [](const VirtualDevice& device) {
        return std::string(device.Record().FirmwareVersion.data());
    };
    VirtualDevice device = Scheduled({.firmwareChangeMs = 2000, .changedFirmware = "2.3.0"});
    ASSERT_TRUE(device.TakesRequest(kBegun + milliseconds(1999)));
    EXPECT_EQ(version(device), "2.2.0");
    ASSERT_TRUE(device.TakesRequest(kBegun + milliseconds(2000)));
    EXPECT_EQ(version(device), "2.3.0");
    device.Reboot(kBegun + milliseconds(3000));
    ASSERT_TRUE(device.TakesRequest(kBegun + milliseconds(3000)));
    EXPECT_EQ(version(device), "2.3.0");

    // Without a moment, from the start; a firmware taken later replaces it.
    VirtualDevice atOnce = Scheduled({.changedFirmware = "2.0.1"});
    ASSERT_TRUE(atOnce.TakesRequest(kBegun));
    EXPECT_EQ(version(atOnce), "2.0.1");
    atOnce.TakeFirmware("2.4.0", kBegun + milliseconds(10));
    atOnce.ApplyTakenFirmware();
    ASSERT_TRUE(atOnce.TakesRequest(kBegun + milliseconds(20)));
    EXPECT_EQ(version(atOnce), "2.4.0");
}

}  // namespace
}  // namespace quorvel

#include "frontend/fleet_device.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/ipv4.h"
#include "support/device_replies.h"

namespace quorvel {
namespace {

using test::MakeRecord;

// What the list holds of a device after an upgrade, by what the job saw of it.
TEST(NoteUpgradedDevices, EachOutcomeLeavesTheListWhatTheJobSaw) {
    struct Case {
        const char* what;
        DevResult result;
        FleetVerify verify;
        std::string versionAfter;
        std::string ipAfter;
        DeviceHold hold;
        std::string version;  // listed afterwards
        std::string ip;
        bool asked;  // its address is to be asked for its version
    };
    const Case cases[] = {
        {"took the image, no version expected", DEV_OK, FleetVerify::kNone, "", "",
         DeviceHold::kRestarting, "2.2.0", "10.0.0.1", true},
        {"verified", DEV_OK, FleetVerify::kVerified, "2.3.0", "10.0.0.1", DeviceHold::kNone,
         "2.3.0", "10.0.0.1", false},
        {"verified, back at another address", DEV_OK, FleetVerify::kVerified, "2.3.0", "10.100.0.1",
         DeviceHold::kNone, "2.3.0", "10.100.0.1", false},
        {"back with another version", DEV_OK, FleetVerify::kOtherVersion, "2.2.0", "10.0.0.1",
         DeviceHold::kNotVerified, "2.2.0", "10.0.0.1", false},
        {"not back", DEV_OK, FleetVerify::kNotBack, "", "", DeviceHold::kNotVerified, "2.2.0",
         "10.0.0.1", false},
        {"stopped while verifying", DEV_OK, FleetVerify::kStopped, "", "", DeviceHold::kNotVerified,
         "2.2.0", "10.0.0.1", false},
        {"failed upload", DEV_TRANSFER_ERROR, FleetVerify::kNone, "", "", DeviceHold::kNone,
         "2.2.0", "10.0.0.1", false},
        {"stopped before the image", DEV_STOPPED, FleetVerify::kNone, "", "", DeviceHold::kNone,
         "2.2.0", "10.0.0.1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceTable table;
        table.UpsertDevice(MakeRecord("A", 1, {10, 0, 0, 1}), true);
        table.UpsertDevice(MakeRecord("B", 2, {10, 0, 0, 2}), true);
        std::vector<FleetDevice> devices(2);
        FleetDevice& device = devices[0];
        device = FleetDeviceOf(table.Snapshot()[0]);
        device.result = c.result;
        device.verify = c.verify;
        device.versionAfter = c.versionAfter;
        device.ipAfter = c.ipAfter;
        // Left alone by the job.
        devices[1] = FleetDeviceOf(table.Snapshot()[1]);
        devices[1].skipped = true;
        devices[1].result = DEV_OK;

        const std::vector<Ipv4Bytes> asked = NoteUpgradedDevices(table, devices);
        const std::vector<Ipv4Bytes> expected =
            c.asked ? std::vector<Ipv4Bytes>{{10, 0, 0, 1}} : std::vector<Ipv4Bytes>{};
        EXPECT_EQ(asked, expected);
        const auto listed = table.Snapshot();
        ASSERT_EQ(listed.size(), 2u);
        EXPECT_EQ(listed[0].hold, c.hold);
        EXPECT_EQ(listed[0].version, c.version);
        EXPECT_EQ(FormatIpv4(listed[0].address), c.ip);
        EXPECT_EQ(listed[1].hold, DeviceHold::kNone);
    }
}

}  // namespace
}  // namespace quorvel

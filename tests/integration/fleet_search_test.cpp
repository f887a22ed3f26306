// The search client against simulated fleets on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "support/loopback_fleet.h"
#include "support/promptly.h"
#include "support/stop_from_another_thread.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using test::StopFromAnotherThread;

class FleetSearch : public testing::Test {
protected:
    void StartFleet(std::vector<DeviceConfig> devices, std::uint16_t port = 0) {
        fleet_.reset();  // frees the port for the fleet that takes over
        fleet_ = std::make_unique<RunningSimulator>(test::TestFleet(std::move(devices)), port);
        ASSERT_TRUE(fleet_->Ok()) << fleet_->Error();
        if (!client_)
            client_ = test::ClientOf(*fleet_);
    }

    // MAC text to display texts, of every entry in the table.
    std::map<std::string, DeviceInfo> Listed() const {
        std::map<std::string, DeviceInfo> listed;
        DeviceInfo info;
        for (int i = 0; client_->GetDeviceInfo(i, info); ++i)
            listed[MacToText(info.mac)] = info;
        return listed;
    }

    std::unique_ptr<RunningSimulator> fleet_;
    std::unique_ptr<ProtocolClient> client_;
};

TEST_F(FleetSearch, ListsExactlyTheAnsweringDevicesWithEveryField) {
    auto devices = GenerateDevices(4);
    devices[1].name = "A name much longer than the field";
    devices[1].position = "Hall B";
    devices[1].ports = 32;
    devices[1].firmware = "2.10.3-rc1";
    devices[2].password = "secret";
    devices[3].faults.silent = true;
    StartFleet(devices);

    ASSERT_EQ(client_->SearchAllDevices(1), DEV_OK);
    const auto listed = Listed();
    ASSERT_EQ(listed.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const DeviceConfig& device = devices[i];
        const DeviceInfo& info = listed.at(MacToText(device.mac));
        EXPECT_EQ(info.name, device.name.substr(0, 19));
        EXPECT_EQ(info.position, device.position.substr(0, 19));
        EXPECT_EQ(info.ports, std::to_string(device.ports));
        EXPECT_EQ(info.ip, FormatIpv4(device.ip));
        EXPECT_EQ(info.version, device.firmware.substr(0, 7));
        EXPECT_EQ(info.password, device.password.empty() ? "N" : "Y");
    }
}

TEST_F(FleetSearch, ConnectFindsOneDeviceByItsAddress) {
    const auto devices = GenerateDevices(3);
    StartFleet(devices);
    ASSERT_EQ(client_->ConnectDevice(FormatIpv4(devices[1].ip)), DEV_OK);
    const auto listed = Listed();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed.begin()->first, MacToText(devices[1].mac));
    EXPECT_EQ(client_->Table().Entries()[0].FoundByBroadcast, 0u);

    EXPECT_EQ(client_->ConnectDevice("127.0.9.9"), DEV_NO_ANSWER);
}

TEST_F(FleetSearch, DevicesThatStopAnsweringDropOutOfTheNextSearch) {
    auto devices = GenerateDevices(4);
    StartFleet(devices);
    ASSERT_EQ(client_->ConnectDevice(FormatIpv4(devices[0].ip)), DEV_OK);
    ASSERT_EQ(client_->SearchAllDevices(1), DEV_OK);
    ASSERT_EQ(client_->GetDeviceCount(), 4);
    // Device 0 answered the broadcast too, so it counts as found by broadcast now.
    EXPECT_EQ(client_->Table().Entries()[0].FoundByBroadcast, 1u);
    ASSERT_EQ(client_->ConnectDevice(FormatIpv4(devices[0].ip)), DEV_OK);

    // The same port, now served by a fleet in which devices 0 and 2 are silent.
    const std::uint16_t port = fleet_->Port();
    devices[0].faults.silent = true;
    devices[2].faults.silent = true;
    StartFleet(devices, port);
    ASSERT_EQ(client_->SearchAllDevices(1), DEV_OK);

    // Device 0 was last stored by a unicast search: a broadcast search leaves it.
    const auto listed = Listed();
    EXPECT_EQ(listed.size(), 3u);
    EXPECT_TRUE(listed.contains(MacToText(devices[0].mac)));
    EXPECT_FALSE(listed.contains(MacToText(devices[2].mac)));

    // A unicast search that it does not answer removes it.
    EXPECT_EQ(client_->ConnectDevice(FormatIpv4(devices[0].ip)), DEV_NO_ANSWER);
    EXPECT_FALSE(Listed().contains(MacToText(devices[0].mac)));
}

TEST_F(FleetSearch, RepliesFailingTheirChecksLeaveOnlyTheSoundDevices) {
    auto devices = GenerateDevices(5);
    devices[0].faults.oversize = true;
    devices[1].faults.wrongDigest = true;
    devices[2].faults.staleNonce = true;
    devices[3].faults.recordIp = Ipv4Bytes{127, 0, 50, 1};
    StartFleet(devices);
    ASSERT_EQ(client_->SearchAllDevices(1), DEV_OK);
    const auto listed = Listed();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_TRUE(listed.contains(MacToText(devices[4].mac)));

    // The device whose record names another address is listed where it
    // answers from, by broadcast and by address alike; the address its
    // record names finds nothing.
    const auto misrecorded = [&] {
        const auto snapshot = client_->Table().Snapshot();
        return *std::ranges::find(snapshot, devices[3].mac, &DeviceSnapshot::mac);
    };
    EXPECT_EQ(misrecorded().address, devices[3].ip);
    EXPECT_EQ(misrecorded().recordAddress, (Ipv4Bytes{127, 0, 50, 1}));
    EXPECT_EQ(client_->ConnectDevice(FormatIpv4(devices[3].ip)), DEV_OK);
    EXPECT_EQ(misrecorded().address, devices[3].ip);
    EXPECT_EQ(client_->ConnectDevice("127.0.50.1"), DEV_NO_ANSWER);
}

TEST_F(FleetSearch, ConnectHearsEveryDeviceAtTheAddressAndEachFromItsOwn) {
    auto devices = GenerateDevices(4);
    devices[1].ip = devices[0].ip;  // two devices at one address
    StartFleet(devices);
    ASSERT_EQ(client_->ConnectDevice(FormatIpv4(devices[0].ip)), DEV_OK);
    auto listed = Listed();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed.at(MacToText(devices[0].mac)).ip, FormatIpv4(devices[0].ip));
    EXPECT_EQ(listed.at(MacToText(devices[1].mac)).ip, FormatIpv4(devices[0].ip));

    // Each reply comes from the device's own address, so a broadcast search
    // lists every device at its own.
    ASSERT_EQ(client_->SearchAllDevices(1), DEV_OK);
    listed = Listed();
    ASSERT_EQ(listed.size(), 4u);
    for (const DeviceConfig& device : devices)
        EXPECT_EQ(listed.at(MacToText(device.mac)).ip, FormatIpv4(device.ip));
}

TEST_F(FleetSearch, FullTableDropsTheNewDeviceButUpdatesKnownOnes) {
    auto devices = GenerateDevices(DeviceTable::kCapacity + 1);
    const DeviceConfig newcomer = devices.back();
    devices.pop_back();
    StartFleet(devices);
    ASSERT_EQ(client_->SearchAllDevices(1), DEV_OK);
    ASSERT_EQ(client_->GetDeviceCount(), DeviceTable::kCapacity);

    for (auto& device : devices)
        device.name = "Renamed";
    devices.insert(devices.begin(), newcomer);
    StartFleet(devices, fleet_->Port());
    ASSERT_EQ(client_->SearchAllDevices(1), DEV_OK);

    const auto listed = Listed();
    EXPECT_EQ(listed.size(), static_cast<std::size_t>(DeviceTable::kCapacity));
    EXPECT_FALSE(listed.contains(MacToText(newcomer.mac)));
    for (const auto& [mac, info] : listed)
        EXPECT_EQ(info.name, "Renamed") << mac;
}

TEST_F(FleetSearch, SearchStoppedFromAnotherThreadEndsPromptlyWithWhatItFound) {
    const auto devices = GenerateDevices(3);
    StartFleet(devices);
    StopFromAnotherThread stopper(StopFromAnotherThread::After(500ms));
    EXPECT_EQ(client_->SearchAllDevices(kSearchSeconds, {}, stopper.Token()), DEV_STOPPED);
    const auto tookToStop = stopper.TookToStop(std::chrono::steady_clock::now());
    ASSERT_TRUE(tookToStop) << "ended before the stop";
    EXPECT_LT(*tookToStop, test::kPromptly);
    EXPECT_EQ(Listed().size(), devices.size());

    ASSERT_EQ(client_->SearchAllDevices(1), DEV_OK);
    EXPECT_EQ(Listed().size(), devices.size());
}

}  // namespace
}  // namespace quorvel

#include "frontend/device_finder.h"

#include <gtest/gtest.h>

#include <memory>

#include "simulator/running_simulator.h"
#include "support/test_secret.h"

namespace quorvel {
namespace {

TEST(DeviceNameTest, AddressOrMacInEitherForm) {
    const auto address = ParseDeviceName("10.0.0.7");
    ASSERT_TRUE(address);
    EXPECT_EQ(address->address, (Ipv4Bytes{10, 0, 0, 7}));
    EXPECT_FALSE(address->mac);
    for (const char* text : {"00-1a-2B-3c-4D-5e", "00:1A:2B:3C:4D:5E"}) {
        const auto mac = ParseDeviceName(text);
        ASSERT_TRUE(mac) << text;
        EXPECT_EQ(mac->mac, (MacBytes{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}));
        EXPECT_FALSE(mac->address);
    }
    for (const char* text : {"", "0.0.0.0", "255.255.255.255", "10.0.0.256", "00-1A-2B-3C-4D",
                             "00-1A:2B-3C-4D-5E", "00-1A-2B-3C-4D-5G", "device"})
        EXPECT_FALSE(ParseDeviceName(text)) << text;
    EXPECT_EQ(InvalidDeviceMessage("00-1A-2B"), "Invalid MAC address [00-1A-2B]");
    EXPECT_EQ(InvalidDeviceMessage("10.0.0.256"), "Invalidate IP address [10.0.0.256]");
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

TEST_F(SelectDeviceTest, ADeviceNobodyAnswersForIsNotFound) {
    const auto selection = SelectDevice(*client_, *ParseDeviceName("02-51-00-00-00-77"), 1);
    EXPECT_EQ(selection.result, DEV_NO_ANSWER);
    EXPECT_FALSE(selection.device);
}

TEST_F(SelectDeviceTest, AStopEndsTheSearchWithoutADevice) {
    std::stop_source stop;
    stop.request_stop();
    const auto selection =
        SelectDevice(*client_, *ParseDeviceName(MacToText(devices_[0].mac)), 7, stop.get_token());
    EXPECT_EQ(selection.result, DEV_STOPPED);
    EXPECT_FALSE(selection.device);
}

}  // namespace
}  // namespace quorvel

#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "protocol/protocol_client.h"
#include "simulator/running_simulator.h"
#include "support/loopback_broadcast.h"
#include "support/test_secret.h"

namespace quorvel::test {

// Simulated device number (1 to 244): "Quorvel-<number>" in "Rack <number>"
// at 127.0.0.<10 + number>, MAC 02-51-00-00-00-<number>, 8 x number ports,
// firmware 2.2.0, and the password given (none when empty).
inline DeviceConfig NumberedDevice(std::uint8_t number, std::string password = {}) {
    DeviceConfig device;
    device.name = "Quorvel-" + std::to_string(number);
    device.position = "Rack " + std::to_string(number);
    device.ports = 8 * number;
    device.mac = {0x02, 0x51, 0x00, 0x00, 0x00, number};
    device.ip = {127, 0, 0, static_cast<std::uint8_t>(10 + number)};
    device.firmware = "2.2.0";
    device.password = std::move(password);
    return device;
}

// A fleet of the given devices keyed with TestSecret.
inline SimConfig TestFleet(std::vector<DeviceConfig> devices) {
    SimConfig config;
    config.secret = TestSecret();
    config.devices = std::move(devices);
    config.keepBodiesInMemory = true;  // tests compare the bodies received
    return config;
}

// A client of the running fleet that broadcasts on loopback.
inline std::unique_ptr<ProtocolClient> ClientOf(const RunningSimulator& fleet) {
    return std::make_unique<ProtocolClient>(
        TestSecret(),
        ClientSettings{.devicePort = fleet.Port(), .broadcastAddress = kLoopbackBroadcast});
}

}  // namespace quorvel::test

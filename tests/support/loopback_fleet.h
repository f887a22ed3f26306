#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "protocol/protocol_client.h"
#include "simulator/running_simulator.h"
#include "support/loopback_broadcast.h"
#include "support/test_secret.h"

namespace quorvel::test {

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

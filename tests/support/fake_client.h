#pragma once

#include <memory>
#include <vector>

#include "protocol/protocol_client.h"
#include "support/fake_network.h"
#include "support/test_secret.h"

namespace quorvel::test {

// A client keyed with TestSecret whose socket, already open, is a FakeSocket
// on a FakeClock, on a host with the interfaces listed (none at first: its
// broadcasts go as routed).
struct FakeNetworkClient {
    explicit FakeNetworkClient(const ClientSettings& settings = {})
        : client(
              TestSecret(), settings, clock,
              [this] {
                  auto made = std::make_unique<FakeSocket>(clock);
                  socket = made.get();
                  return made;
              },
              [this] { return interfaces; }) {
        client.OpenProtocolSocket();
    }
    FakeNetworkClient(const FakeNetworkClient&) = delete;
    FakeNetworkClient& operator=(const FakeNetworkClient&) = delete;

    FakeClock clock;
    FakeSocket* socket = nullptr;
    std::vector<NetworkInterface> interfaces;
    ProtocolClient client;
};

}  // namespace quorvel::test

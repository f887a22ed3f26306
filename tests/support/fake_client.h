#pragma once

#include <memory>

#include "protocol/protocol_client.h"
#include "support/fake_network.h"
#include "support/test_secret.h"

namespace quorvel::test {

// A client keyed with TestSecret whose socket, already open, is a FakeSocket
// on a FakeClock.
struct FakeNetworkClient {
    explicit FakeNetworkClient(const ClientSettings& settings = {})
        : client(TestSecret(), settings, clock, [this] {
              auto made = std::make_unique<FakeSocket>(clock);
              socket = made.get();
              return made;
          }) {
        client.OpenProtocolSocket();
    }
    FakeNetworkClient(const FakeNetworkClient&) = delete;
    FakeNetworkClient& operator=(const FakeNetworkClient&) = delete;

    FakeClock clock;
    FakeSocket* socket = nullptr;
    ProtocolClient client;
};

}  // namespace quorvel::test

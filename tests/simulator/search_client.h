#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/file_descriptor.h"
#include "protocol/datagram.h"
#include "protocol/device_record.h"
#include "protocol/ipv4.h"
#include "protocol/search_messages.h"
#include "support/loopback_fleet.h"

namespace quorvel::test {

// A search request as the client builds it.
std::vector<std::uint8_t> MakeSearchRequest(const Nonce& nonce, bool broadcastFlag,
                                            const ProtocolSecret& secret);

// A search reply read the way the client reads it.
struct DecodedReply {
    std::size_t size = 0;
    std::array<std::uint8_t, kHeaderSize> header{};
    bool digestMatches = false;  // over the first 152 bytes
    Nonce echo{};
    DeviceRecord record;  // uncovered with the echoed nonce
};

// Nothing when the reply is shorter than a search reply.
std::optional<DecodedReply> DecodeReply(std::span<const std::uint8_t> reply,
                                        const ProtocolSecret& secret);

// The client side on loopback: a UDP socket on 127.0.0.1 allowed to
// broadcast, with a receive queue large enough for a burst of 4096 replies.
class LoopbackClient {
public:
    LoopbackClient();

    bool Ok() const { return fd_.IsValid(); }
    bool Send(std::span<const std::uint8_t> datagram, const Ipv4Bytes& to, std::uint16_t port);
    // Sends a fresh, well-formed search request; its nonce.
    Nonce Search(const Ipv4Bytes& to, std::uint16_t port, bool broadcastFlag,
                 const ProtocolSecret& secret);

    // The next datagram, or nothing once timeout has passed.
    std::optional<std::vector<std::uint8_t>> Receive(
        std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Everything that arrives before the reply echoing fence. The simulator
    // serves requests in order, so a search sent after the requests under
    // test (the fence) proves that any reply to them has arrived by then.
    // Nothing when the fence reply does not come.
    std::optional<std::vector<std::vector<std::uint8_t>>> ReceiveUntilFence(
        const Nonce& fence, const ProtocolSecret& secret);

private:
    FileDescriptor fd_;
};

}  // namespace quorvel::test

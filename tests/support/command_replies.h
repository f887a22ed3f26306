#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "protocol/command_messages.h"
#include "support/test_secret.h"

namespace quorvel::test {

// The 64-byte answer granting a login, as a device sends it.
inline std::vector<std::uint8_t> LoginGrant(const MacBytes& mac, const Ipv4Bytes& address,
                                            const Nonce& nonce, const Ticket& ticket,
                                            const ProtocolSecret& secret) {
    return EncodeLoginReply({mac, address, nonce, ticket}, secret);
}

// A 48-byte answer of the given type (RSP_DONE, RSP_DENIED or any other).
inline std::vector<std::uint8_t> ShortReply(std::uint8_t type, const MacBytes& mac,
                                            const Ipv4Bytes& address, const Nonce& nonce,
                                            const ProtocolSecret& secret) {
    return EncodeCommandReply({type, mac, address, nonce}, secret);
}

// datagram sealed again with secret, as if a device had sent it so.
inline std::vector<std::uint8_t> Resealed(std::vector<std::uint8_t> datagram,
                                          const ProtocolSecret& secret = TestSecret()) {
    SealDatagram(datagram, secret);
    return datagram;
}

template <std::size_t N>
std::array<std::uint8_t, N> BytesAt(const std::vector<std::uint8_t>& datagram, std::size_t offset) {
    std::array<std::uint8_t, N> bytes{};
    std::copy_n(datagram.begin() + static_cast<std::ptrdiff_t>(offset), N, bytes.begin());
    return bytes;
}

}  // namespace quorvel::test

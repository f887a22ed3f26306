#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "protocol/command_layout.h"
#include "protocol/datagram.h"
#include "protocol/device_record.h"

namespace quorvel::test {

// The 64-byte answer granting a login, as a device builds it.
inline std::vector<std::uint8_t> LoginGrant(const MacBytes& mac, const Ipv4Bytes& address,
                                            const Nonce& nonce, const Ticket& ticket,
                                            const ProtocolSecret& secret) {
    std::vector<std::uint8_t> reply(kLoginReplySize, 0);
    reply[1] = RSP_LOGIN_OK;
    reply[3] = PayloadLengthByte(kLoginReplySize);
    std::copy(mac.begin(), mac.end(), reply.begin() + kMessageMacOffset);
    std::copy(address.begin(), address.end(), reply.begin() + kMessageAddressOffset);
    std::copy(nonce.begin(), nonce.end(), reply.begin() + kMessageNonceOffset);
    std::copy(ticket.begin(), ticket.end(), reply.begin() + kLoginTicketOffset);
    SealDatagram(reply, secret);
    return reply;
}

// A 48-byte answer of the given type (RSP_DONE, RSP_DENIED or any other).
inline std::vector<std::uint8_t> ShortReply(std::uint8_t type, const MacBytes& mac,
                                            const Ipv4Bytes& address, const Nonce& nonce,
                                            const ProtocolSecret& secret) {
    std::vector<std::uint8_t> reply(kCommandReplySize, 0);
    reply[1] = type;
    reply[3] = PayloadLengthByte(kCommandReplySize);
    std::copy(mac.begin(), mac.end(), reply.begin() + kMessageMacOffset);
    std::copy(address.begin(), address.end(), reply.begin() + kMessageAddressOffset);
    std::copy(nonce.begin(), nonce.end(), reply.begin() + kMessageNonceOffset);
    SealDatagram(reply, secret);
    return reply;
}

template <std::size_t N>
std::array<std::uint8_t, N> BytesAt(const std::vector<std::uint8_t>& datagram, std::size_t offset) {
    std::array<std::uint8_t, N> bytes{};
    std::copy_n(datagram.begin() + static_cast<std::ptrdiff_t>(offset), N, bytes.begin());
    return bytes;
}

}  // namespace quorvel::test

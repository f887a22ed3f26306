#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "protocol/byte_order.h"
#include "protocol/command_messages.h"

namespace quorvel::test {

// A login request as the client sends it.
inline std::vector<std::uint8_t> LoginRequestBytes(const MacBytes& mac, const Ipv4Bytes& address,
                                                   std::string_view password, const Nonce& nonce,
                                                   bool broadcast, const ProtocolSecret& secret) {
    return EncodeLoginRequest(
        {broadcast, mac, address, nonce, PasswordProof(password, nonce, secret)}, secret);
}

// A command request as the client sends it; argument is the new address
// (first octet in the high byte) or the port mask.
inline std::vector<std::uint8_t> CommandRequestBytes(MessageType type, const MacBytes& mac,
                                                     const Ipv4Bytes& address,
                                                     std::string_view password, const Nonce& nonce,
                                                     const Ticket& ticket, std::uint32_t argument,
                                                     bool broadcast, const ProtocolSecret& secret) {
    CommandRequest request{
        type, broadcast, mac, address, nonce, ticket, PasswordProof(password, nonce, secret)};
    WriteBigEndian32(argument, request.newAddress.data());
    request.portMask = argument;
    return EncodeCommandRequest(request, secret);
}

inline std::uint32_t AddressArgument(const Ipv4Bytes& address) {
    return ReadBigEndian32(address.data());
}

}  // namespace quorvel::test

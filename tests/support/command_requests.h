#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "protocol/byte_order.h"
#include "protocol/command_layout.h"
#include "protocol/datagram.h"
#include "protocol/device_record.h"

namespace quorvel::test {

// A login request as the client builds it.
inline std::vector<std::uint8_t> LoginRequestBytes(const MacBytes& mac, const Ipv4Bytes& address,
                                                   std::string_view password, const Nonce& nonce,
                                                   bool broadcast, const ProtocolSecret& secret) {
    std::vector<std::uint8_t> request(kLoginRequestSize, 0);
    request[0] = broadcast ? kBroadcastFlag : 0;
    request[1] = REQ_LOGIN;
    request[3] = PayloadLengthByte(kLoginRequestSize);
    std::copy(mac.begin(), mac.end(), request.begin() + kMessageMacOffset);
    std::copy(address.begin(), address.end(), request.begin() + kMessageAddressOffset);
    std::copy(nonce.begin(), nonce.end(), request.begin() + kMessageNonceOffset);
    const auto proof = PasswordProof(password, nonce, secret);
    std::copy(proof.begin(), proof.end(), request.begin() + kLoginProofOffset);
    SealDatagram(request, secret);
    return request;
}

// A command request as the client builds it; argument is the new address
// (first octet in the high byte) or the port mask.
inline std::vector<std::uint8_t> CommandRequestBytes(MessageType type, const MacBytes& mac,
                                                     const Ipv4Bytes& address,
                                                     std::string_view password, const Nonce& nonce,
                                                     const Ticket& ticket, std::uint32_t argument,
                                                     bool broadcast, const ProtocolSecret& secret) {
    const std::size_t size = CommandRequestSize(type);
    std::vector<std::uint8_t> request(size, 0);
    request[0] = broadcast ? kBroadcastFlag : 0;
    request[1] = type;
    request[3] = PayloadLengthByte(size);
    std::copy(mac.begin(), mac.end(), request.begin() + kMessageMacOffset);
    std::copy(address.begin(), address.end(), request.begin() + kMessageAddressOffset);
    std::copy(nonce.begin(), nonce.end(), request.begin() + kMessageNonceOffset);
    std::copy(ticket.begin(), ticket.end(), request.begin() + kCommandTicketOffset);
    const auto proof = PasswordProof(password, nonce, secret);
    std::copy(proof.begin(), proof.end(), request.begin() + kCommandProofOffset);
    if (type != REQ_REBOOT)
        WriteBigEndian32(argument, request.data() + kCommandArgumentOffset);
    SealDatagram(request, secret);
    return request;
}

inline std::uint32_t AddressArgument(const Ipv4Bytes& address) {
    return ReadBigEndian32(address.data());
}

}  // namespace quorvel::test

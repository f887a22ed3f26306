#include "protocol/command_messages.h"

#include <algorithm>

#include "protocol/byte_order.h"

namespace quorvel {
namespace {

// What every login and command message starts with.
struct Head {
    bool broadcastFlag = false;
    std::uint8_t type = 0;
    MacBytes mac{};
    Ipv4Bytes address{};
    Nonce nonce{};
};

template <typename Field>
void Put(std::vector<std::uint8_t>& datagram, std::size_t offset, const Field& field) {
    std::copy(field.begin(), field.end(), datagram.begin() + static_cast<std::ptrdiff_t>(offset));
}

template <typename Field>
Field Take(std::span<const std::uint8_t> datagram, std::size_t offset) {
    Field field{};
    std::copy_n(datagram.begin() + static_cast<std::ptrdiff_t>(offset), field.size(),
                field.begin());
    return field;
}

// The whole datagram over zero bytes, head written; the caller adds the rest and seals.
std::vector<std::uint8_t> Start(std::size_t size, const Head& head) {
    std::vector<std::uint8_t> datagram(size, 0);
    datagram[0] = head.broadcastFlag ? kBroadcastFlag : 0;
    datagram[1] = head.type;
    datagram[3] = PayloadLengthByte(size);
    Put(datagram, kMessageMacOffset, head.mac);
    Put(datagram, kMessageAddressOffset, head.address);
    Put(datagram, kMessageNonceOffset, head.nonce);
    return datagram;
}

std::vector<std::uint8_t> Sealed(std::vector<std::uint8_t> datagram, const ProtocolSecret& secret) {
    SealDatagram(datagram, secret);
    return datagram;
}

// The head of a datagram of the expected length and a matching digest.
std::optional<Head> ReadHead(std::span<const std::uint8_t> datagram, std::size_t size,
                             const ProtocolSecret& secret) {
    if (size == 0 || datagram.size() != size || !DigestMatches(datagram, secret))
        return std::nullopt;
    Head head;
    head.broadcastFlag = (datagram[0] & kBroadcastFlag) != 0;
    head.type = datagram[1];
    head.mac = Take<MacBytes>(datagram, kMessageMacOffset);
    head.address = Take<Ipv4Bytes>(datagram, kMessageAddressOffset);
    head.nonce = Take<Nonce>(datagram, kMessageNonceOffset);
    return head;
}

std::uint8_t TypeOf(std::span<const std::uint8_t> datagram) {
    return datagram.size() < kHeaderSize ? 0 : datagram[1];
}

}  // namespace

std::vector<std::uint8_t> EncodeLoginRequest(const LoginRequest& request,
                                             const ProtocolSecret& secret) {
    auto datagram = Start(kLoginRequestSize, {request.broadcastFlag, REQ_LOGIN, request.mac,
                                              request.address, request.nonce});
    Put(datagram, kLoginProofOffset, request.proof);
    return Sealed(std::move(datagram), secret);
}

std::vector<std::uint8_t> EncodeCommandRequest(const CommandRequest& request,
                                               const ProtocolSecret& secret) {
    const std::size_t size = CommandRequestSize(request.type);
    if (size == 0)
        return {};
    auto datagram = Start(
        size, {request.broadcastFlag, request.type, request.mac, request.address, request.nonce});
    Put(datagram, kCommandTicketOffset, request.ticket);
    Put(datagram, kCommandProofOffset, request.proof);
    if (request.type == REQ_SET_IP)
        Put(datagram, kCommandArgumentOffset, request.newAddress);
    if (request.type == REQ_KILL_PORTS)
        WriteBigEndian32(request.portMask, datagram.data() + kCommandArgumentOffset);
    return Sealed(std::move(datagram), secret);
}

std::vector<std::uint8_t> EncodeLoginReply(const LoginReply& reply, const ProtocolSecret& secret) {
    auto datagram =
        Start(kLoginReplySize, {false, RSP_LOGIN_OK, reply.mac, reply.address, reply.nonce});
    Put(datagram, kLoginTicketOffset, reply.ticket);
    return Sealed(std::move(datagram), secret);
}

std::vector<std::uint8_t> EncodeCommandReply(const CommandReply& reply,
                                             const ProtocolSecret& secret) {
    return Sealed(
        Start(kCommandReplySize, {false, reply.type, reply.mac, reply.address, reply.nonce}),
        secret);
}

std::optional<LoginRequest> DecodeLoginRequest(std::span<const std::uint8_t> datagram,
                                               const ProtocolSecret& secret) {
    if (TypeOf(datagram) != REQ_LOGIN)
        return std::nullopt;
    const auto head = ReadHead(datagram, kLoginRequestSize, secret);
    if (!head)
        return std::nullopt;
    return LoginRequest{head->broadcastFlag, head->mac, head->address, head->nonce,
                        Take<Md5Digest>(datagram, kLoginProofOffset)};
}

std::optional<CommandRequest> DecodeCommandRequest(std::span<const std::uint8_t> datagram,
                                                   const ProtocolSecret& secret) {
    const std::uint8_t type = TypeOf(datagram);
    const auto head = ReadHead(datagram, CommandRequestSize(type), secret);
    if (!head)
        return std::nullopt;
    CommandRequest request;
    request.type = static_cast<MessageType>(type);
    request.broadcastFlag = head->broadcastFlag;
    request.mac = head->mac;
    request.address = head->address;
    request.nonce = head->nonce;
    request.ticket = Take<Ticket>(datagram, kCommandTicketOffset);
    request.proof = Take<Md5Digest>(datagram, kCommandProofOffset);
    if (type == REQ_SET_IP)
        request.newAddress = Take<Ipv4Bytes>(datagram, kCommandArgumentOffset);
    if (type == REQ_KILL_PORTS)
        request.portMask = ReadBigEndian32(datagram.data() + kCommandArgumentOffset);
    return request;
}

std::optional<LoginReply> DecodeLoginReply(std::span<const std::uint8_t> datagram,
                                           const ProtocolSecret& secret) {
    if (TypeOf(datagram) != RSP_LOGIN_OK)
        return std::nullopt;
    const auto head = ReadHead(datagram, kLoginReplySize, secret);
    if (!head)
        return std::nullopt;
    return LoginReply{head->mac, head->address, head->nonce,
                      Take<Ticket>(datagram, kLoginTicketOffset)};
}

std::optional<CommandReply> DecodeCommandReply(std::span<const std::uint8_t> datagram,
                                               const ProtocolSecret& secret) {
    const auto head = ReadHead(datagram, kCommandReplySize, secret);
    if (!head)
        return std::nullopt;
    return CommandReply{head->type, head->mac, head->address, head->nonce};
}

}  // namespace quorvel

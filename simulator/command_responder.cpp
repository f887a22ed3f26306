#include "simulator/command_responder.h"

#include <algorithm>

#include "protocol/byte_order.h"
#include "simulator/search_responder.h"

namespace quorvel {
namespace {

template <std::size_t N>
std::array<std::uint8_t, N> Field(std::span<const std::uint8_t> datagram, std::size_t offset) {
    std::array<std::uint8_t, N> field{};
    std::copy_n(datagram.begin() + static_cast<std::ptrdiff_t>(offset), N, field.begin());
    return field;
}

const char* KindOf(std::uint8_t type) {
    switch (type) {
        case REQ_LOGIN:
            return "login";
        case REQ_SET_IP:
            return "set-ip";
        case REQ_REBOOT:
            return "reboot";
        case REQ_KILL_PORTS:
            return "kill-ports";
        default:
            return "request";
    }
}

std::string PortList(std::uint32_t mask) {
    std::string list;
    for (int port = 1; port <= 32; ++port) {
        if ((mask >> (port - 1)) & 1u)
            list += (list.empty() ? "" : ",") + std::to_string(port);
    }
    return list.empty() ? "none" : list;
}

bool ProofHolds(const Md5Digest& proof, const std::string& password, const Nonce& nonce,
                const ProtocolSecret& secret) {
    return proof == PasswordProof(password, nonce, secret);
}

MacBytes AnswerMac(const VirtualDevice& device) {
    return device.Faults().otherMac ? OtherMacOf(device.Config().mac) : device.Config().mac;
}

// A new address no device can hold: the client never sends one, a stranger might.
bool UsableNewAddress(const Ipv4Bytes& address) {
    return address != kLimitedBroadcast && CheckDeviceAddress(address).empty();
}

std::vector<std::uint8_t> AnswerLogin(VirtualDevice& device, const LoginRequest& request,
                                      const ProtocolSecret& secret, std::string& what) {
    const MacBytes mac = AnswerMac(device);
    const Ipv4Bytes address = device.Address();
    if (device.Faults().denyLogin) {
        what = "refuses the login (deny_login)";
    } else if (!ProofHolds(request.proof, device.Config().password, request.nonce, secret)) {
        what = "refuses the login: wrong password";
    } else {
        what = "grants a ticket";
        return BuildLoginGrant(mac, address, request.nonce, device.IssueTicket(), secret);
    }
    return BuildShortReply(RSP_DENIED, mac, address, request.nonce, secret);
}

std::vector<std::uint8_t> AnswerCommand(VirtualDevice& device, const CommandRequest& request,
                                        std::span<const std::uint8_t> raw,
                                        VirtualDevice::TimePoint now,
                                        std::chrono::milliseconds rebootTime,
                                        const ProtocolSecret& secret, std::string& what) {
    const DeviceFaults& faults = device.Faults();
    const MacBytes mac = AnswerMac(device);
    const Ipv4Bytes address = device.Address();
    // Remembered before the command acts, so that a reboot forgets it again.
    const auto reply = [&](std::uint8_t type, const Ipv4Bytes& from) {
        auto bytes = BuildShortReply(type, mac, from, request.nonce, secret);
        device.RememberCommand({{raw.begin(), raw.end()}, bytes});
        return bytes;
    };

    // A ticket serves one command, whatever becomes of it.
    if (!device.RedeemTicket(request.ticket)) {
        what = "refuses: a ticket it never issued";
        return reply(RSP_DENIED, address);
    }
    if (!ProofHolds(request.proof, device.Config().password, request.nonce, secret)) {
        what = "refuses: wrong password";
        return reply(RSP_DENIED, address);
    }
    if (faults.denyCommand) {
        what = "refuses (deny_command)";
        return reply(RSP_DENIED, address);
    }
    if (faults.commandReplyType) {
        what = "answers with type " + std::to_string(*faults.commandReplyType) +
               " (command_reply_type)";
        return reply(*faults.commandReplyType, address);
    }
    switch (request.type) {
        case REQ_SET_IP: {
            if (!UsableNewAddress(request.newAddress)) {
                what = "refuses the address " + FormatIpv4(request.newAddress);
                return reply(RSP_DENIED, address);
            }
            auto done = reply(RSP_DONE, request.newAddress);
            device.ChangeAddress(request.newAddress);
            device.CountCommand();
            what = "moves from " + FormatIpv4(address) + " to " + FormatIpv4(request.newAddress);
            return done;
        }
        case REQ_REBOOT: {
            auto done = reply(RSP_DONE, address);
            device.CountCommand();
            device.Reboot(now + rebootTime);
            what = "restarts, silent for " + std::to_string(rebootTime.count()) + " ms";
            return done;
        }
        default: {
            auto done = reply(RSP_DONE, address);
            device.KillPorts(request.portMask);
            device.CountCommand();
            what = "kills ports " + PortList(request.portMask);
            return done;
        }
    }
}

}  // namespace

std::optional<LoginRequest> ParseLoginRequest(std::span<const std::uint8_t> datagram,
                                              const ProtocolSecret& secret) {
    if (datagram.size() != kLoginRequestSize || datagram[1] != REQ_LOGIN ||
        !DigestMatches(datagram, secret))
        return std::nullopt;
    LoginRequest request;
    request.broadcastFlag = (datagram[0] & kBroadcastFlag) != 0;
    request.mac = Field<6>(datagram, kMessageMacOffset);
    request.address = Field<4>(datagram, kMessageAddressOffset);
    request.nonce = Field<kNonceSize>(datagram, kMessageNonceOffset);
    request.proof = Field<16>(datagram, kLoginProofOffset);
    return request;
}

std::optional<CommandRequest> ParseCommandRequest(std::span<const std::uint8_t> datagram,
                                                  const ProtocolSecret& secret) {
    if (datagram.size() < kHeaderSize)
        return std::nullopt;
    const std::size_t size = CommandRequestSize(datagram[1]);
    if (size == 0 || datagram.size() != size || !DigestMatches(datagram, secret))
        return std::nullopt;
    CommandRequest request;
    request.type = static_cast<MessageType>(datagram[1]);
    request.broadcastFlag = (datagram[0] & kBroadcastFlag) != 0;
    request.mac = Field<6>(datagram, kMessageMacOffset);
    request.address = Field<4>(datagram, kMessageAddressOffset);
    request.nonce = Field<kNonceSize>(datagram, kMessageNonceOffset);
    request.ticket = Field<kTicketSize>(datagram, kCommandTicketOffset);
    request.proof = Field<16>(datagram, kCommandProofOffset);
    if (request.type == REQ_SET_IP)
        request.newAddress = Field<4>(datagram, kCommandArgumentOffset);
    if (request.type == REQ_KILL_PORTS)
        request.portMask = ReadBigEndian32(datagram.data() + kCommandArgumentOffset);
    return request;
}

bool RequestConcernsDevice(bool broadcastFlag, const MacBytes& mac, const Ipv4Bytes& address,
                           const Ipv4Bytes& destination, const MacBytes& deviceMac,
                           const Ipv4Bytes& deviceAddress) {
    if (broadcastFlag)
        return mac == deviceMac;
    return destination == deviceAddress && (mac == deviceMac || address == deviceAddress);
}

std::vector<std::uint8_t> BuildLoginGrant(const MacBytes& mac, const Ipv4Bytes& address,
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

std::vector<std::uint8_t> BuildShortReply(std::uint8_t type, const MacBytes& mac,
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

MacBytes OtherMacOf(const MacBytes& mac) {
    MacBytes other = mac;
    other[5] = static_cast<std::uint8_t>(~other[5]);
    return other;
}

std::vector<std::vector<std::uint8_t>> ShapeAnswer(std::span<const std::uint8_t> answer,
                                                   const DeviceFaults& faults,
                                                   const ProtocolSecret& secret) {
    const std::vector<std::uint8_t> whole(answer.begin(), answer.end());
    const auto withNonce = [&](const Nonce& nonce) {
        auto copy = whole;
        std::copy(nonce.begin(), nonce.end(), copy.begin() + kMessageNonceOffset);
        SealDatagram(copy, secret);
        return copy;
    };
    const Nonce echoed = Field<kNonceSize>(answer, kMessageNonceOffset);

    std::vector<std::vector<std::uint8_t>> datagrams;
    if (faults.strayCopies) {
        auto longer = whole;
        longer.push_back(0);
        datagrams.push_back(std::move(longer));
        auto damaged = whole;
        damaged.back() ^= 0x01;
        datagrams.push_back(std::move(damaged));
        datagrams.push_back(withNonce(StaleNonceFor(echoed)));
    }
    auto shaped = faults.staleNonce ? withNonce(StaleNonceFor(echoed)) : whole;
    if (faults.wrongDigest)
        shaped.back() ^= 0x01;
    if (faults.oversize)
        shaped.push_back(0);
    datagrams.push_back(std::move(shaped));
    return datagrams;
}

ServedRequest ServeCommandRequest(std::span<const std::uint8_t> datagram,
                                  const Ipv4Bytes& destination, std::vector<VirtualDevice>& devices,
                                  VirtualDevice::TimePoint now,
                                  std::chrono::milliseconds rebootTime,
                                  const ProtocolSecret& secret) {
    ServedRequest served;
    if (datagram.size() < kHeaderSize)
        return served;
    served.kind = KindOf(datagram[1]);
    std::optional<LoginRequest> login;
    std::optional<CommandRequest> command;
    if (datagram[1] == REQ_LOGIN)
        login = ParseLoginRequest(datagram, secret);
    else
        command = ParseCommandRequest(datagram, secret);
    if (!login && !command)
        return served;
    served.wellFormed = true;

    const bool flag = login ? login->broadcastFlag : command->broadcastFlag;
    const MacBytes& mac = login ? login->mac : command->mac;
    const Ipv4Bytes& address = login ? login->address : command->address;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        VirtualDevice& device = devices[i];
        // A resend is answered even when a change of address has moved the
        // device away from where the request goes.
        const std::vector<std::uint8_t>* given = device.AnswerGivenTo(datagram);
        if (!given && !RequestConcernsDevice(flag, mac, address, destination, device.Config().mac,
                                             device.Address()))
            continue;
        if (!device.TakesRequest(now))
            continue;
        DeviceAnswer answer{i, {}, {}};
        std::vector<std::uint8_t> bytes;
        if (given) {
            bytes = *given;
            answer.what = "answers the resend as before";
        } else if (login) {
            bytes = AnswerLogin(device, *login, secret, answer.what);
            device.RememberLogin({{datagram.begin(), datagram.end()}, bytes});
        } else {
            bytes = AnswerCommand(device, *command, datagram, now, rebootTime, secret, answer.what);
        }
        answer.datagrams = ShapeAnswer(bytes, device.Faults(), secret);
        served.answers.push_back(std::move(answer));
    }
    return served;
}

}  // namespace quorvel

#include "simulator/command_responder.h"

#include <algorithm>

#include "simulator/search_responder.h"

namespace quorvel {
namespace {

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
        return EncodeLoginReply({mac, address, request.nonce, device.IssueTicket()}, secret);
    }
    return EncodeCommandReply({RSP_DENIED, mac, address, request.nonce}, secret);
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
        auto bytes = EncodeCommandReply({type, mac, from, request.nonce}, secret);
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

bool RequestConcernsDevice(bool broadcastFlag, const MacBytes& mac, const Ipv4Bytes& address,
                           const Ipv4Bytes& destination, const MacBytes& deviceMac,
                           const Ipv4Bytes& deviceAddress) {
    if (broadcastFlag)
        return mac == deviceMac;
    return destination == deviceAddress && (mac == deviceMac || address == deviceAddress);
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
    Nonce echoed{};
    std::copy_n(answer.begin() + kMessageNonceOffset, kNonceSize, echoed.begin());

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
        login = DecodeLoginRequest(datagram, secret);
    else
        command = DecodeCommandRequest(datagram, secret);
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

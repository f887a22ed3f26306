#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "protocol/command_layout.h"
#include "protocol/datagram.h"
#include "protocol/device_record.h"
#include "protocol/md5.h"

namespace quorvel {

// The login and command messages in host form. The client, the simulator and
// the tests all read and write them here, so the layout lives in one place.

// REQ_LOGIN, 64 bytes.
struct LoginRequest {
    bool broadcastFlag = false;
    MacBytes mac{};
    Ipv4Bytes address{};
    Nonce nonce{};
    Md5Digest proof{};
    friend bool operator==(const LoginRequest&, const LoginRequest&) = default;
};

// REQ_SET_IP, REQ_REBOOT or REQ_KILL_PORTS, of the type's own length.
struct CommandRequest {
    MessageType type = REQ_REBOOT;
    bool broadcastFlag = false;
    MacBytes mac{};
    Ipv4Bytes address{};
    Nonce nonce{};
    Ticket ticket{};
    Md5Digest proof{};
    Ipv4Bytes newAddress{};      // REQ_SET_IP
    std::uint32_t portMask = 0;  // REQ_KILL_PORTS
    friend bool operator==(const CommandRequest&, const CommandRequest&) = default;
};

// RSP_LOGIN_OK, 64 bytes. A refused login is a CommandReply of type RSP_DENIED.
struct LoginReply {
    MacBytes mac{};
    Ipv4Bytes address{};
    Nonce nonce{};
    Ticket ticket{};
    friend bool operator==(const LoginReply&, const LoginReply&) = default;
};

// The 48-byte answer: RSP_DONE, RSP_DENIED or whatever type a device sends.
struct CommandReply {
    std::uint8_t type = RSP_DONE;
    MacBytes mac{};
    Ipv4Bytes address{};
    Nonce nonce{};
    friend bool operator==(const CommandReply&, const CommandReply&) = default;
};

// The encoders write every field and seal the datagram. EncodeCommandRequest
// gives nothing for a type that is no command.
std::vector<std::uint8_t> EncodeLoginRequest(const LoginRequest& request,
                                             const ProtocolSecret& secret);
std::vector<std::uint8_t> EncodeCommandRequest(const CommandRequest& request,
                                               const ProtocolSecret& secret);
std::vector<std::uint8_t> EncodeLoginReply(const LoginReply& reply, const ProtocolSecret& secret);
std::vector<std::uint8_t> EncodeCommandReply(const CommandReply& reply,
                                             const ProtocolSecret& secret);

// The decoders give nothing unless the datagram is exactly such a message:
// its type, its length and a matching digest.
std::optional<LoginRequest> DecodeLoginRequest(std::span<const std::uint8_t> datagram,
                                               const ProtocolSecret& secret);
std::optional<CommandRequest> DecodeCommandRequest(std::span<const std::uint8_t> datagram,
                                                   const ProtocolSecret& secret);
std::optional<LoginReply> DecodeLoginReply(std::span<const std::uint8_t> datagram,
                                           const ProtocolSecret& secret);
// Any type is taken: the client counts all but RSP_DONE as a refusal.
std::optional<CommandReply> DecodeCommandReply(std::span<const std::uint8_t> datagram,
                                               const ProtocolSecret& secret);

}  // namespace quorvel

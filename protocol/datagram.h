#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "protocol/md5.h"
#include "protocol/protocol_secret.h"

namespace quorvel {

inline constexpr std::uint16_t PROTOCOL_PORT = 9000;

enum MessageType : std::uint8_t {
    REQ_SEARCH = 1,
    RSP_SEARCH = 2,
    REQ_LOGIN = 3,
    RSP_LOGIN_OK = 4,
    REQ_SET_IP = 5,
    REQ_REBOOT = 6,
    REQ_KILL_PORTS = 7,
    RSP_DONE = 9,
    RSP_DENIED = 10,
};

// Byte 0 of a request sent to the broadcast address.
inline constexpr std::uint8_t kBroadcastFlag = 0x80;

inline constexpr std::size_t kHeaderSize = 4;
inline constexpr std::size_t kDigestSize = 16;
inline constexpr std::size_t kNonceSize = 16;

// Fixed total length of each message type.
inline constexpr std::size_t kSearchRequestSize = 36;
inline constexpr std::size_t kSearchReplySize = 152;
inline constexpr std::size_t kLoginRequestSize = 64;
inline constexpr std::size_t kLoginReplySize = 64;
inline constexpr std::size_t kSetIpRequestSize = 84;
inline constexpr std::size_t kRebootRequestSize = 80;
inline constexpr std::size_t kKillPortsRequestSize = 84;
inline constexpr std::size_t kCommandReplySize = 48;

// Offsets inside a search reply.
inline constexpr std::size_t kSearchReplyRecordOffset = 4;
inline constexpr std::size_t kSearchReplyNonceOffset = 72;
inline constexpr std::size_t kSearchReplyKeysOffset = 88;

// Largest datagram the client reads; anything longer is dropped.
inline constexpr std::size_t kReceiveBufferSize = 1024;

using Nonce = std::array<std::uint8_t, kNonceSize>;

// Byte 3 of every message: the bytes between header and digest.
constexpr std::uint8_t PayloadLengthByte(std::size_t totalSize) {
    return static_cast<std::uint8_t>(totalSize - kHeaderSize - kDigestSize);
}

// Writes the trailing digest: MD5 over all bytes before the last 16, then the secret.
void SealDatagram(std::span<std::uint8_t> datagram, const ProtocolSecret& secret);

// True when the last 16 bytes are MD5 over the bytes before them and the secret.
bool DigestMatches(std::span<const std::uint8_t> datagram, const ProtocolSecret& secret);

// MD5 over the password's characters, the nonce and the secret; the password never travels.
Md5Digest PasswordProof(std::string_view password, const Nonce& nonce,
                        const ProtocolSecret& secret);

// Fills bytes with unpredictable ones; false when it cannot.
using RandomSource = bool (*)(std::span<std::uint8_t> bytes);

// The operating system's cryptographic generator, or OpenSSL's, seeded from
// the same source, on a kernel without it; false when neither gives bytes.
bool SystemRandom(std::span<std::uint8_t> bytes);

// Sixteen bytes from source, so a recorded reply can never match a later
// request. A source that gives none leaves nothing sensible to do (any
// fixed nonce would let old replies answer): the process ends with a message
// on stderr.
Nonce MakeNonce(RandomSource source = SystemRandom);

// Removes the keystream from the device description of a search reply (bytes
// 4 to 67). XOR is its own inverse, so a device covers its reply the same way.
void UncoverSearchReply(std::span<std::uint8_t, kSearchReplySize> reply, const Nonce& requestNonce,
                        const ProtocolSecret& secret);

}  // namespace quorvel

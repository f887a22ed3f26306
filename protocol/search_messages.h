#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "protocol/datagram.h"
#include "protocol/device_record.h"

namespace quorvel {

// The search messages in host form, read and written here alone by the
// client, the simulator and the tests.

// REQ_SEARCH, 36 bytes: the nonce every reply must echo.
struct SearchRequest {
    bool broadcastFlag = false;
    Nonce nonce{};
    friend bool operator==(const SearchRequest&, const SearchRequest&) = default;
};

// The three 16-byte values a device draws afresh for every reply; with the
// echoed nonce they key the cover of its record, 16 bytes each.
using ReplyKeys = std::array<std::uint8_t, 3 * kNonceSize>;

// RSP_SEARCH, 152 bytes. The record is its wire form, uncovered.
struct SearchReply {
    std::array<std::uint8_t, kDeviceRecordSize> record{};
    Nonce nonce{};
    ReplyKeys keys{};
    friend bool operator==(const SearchReply&, const SearchReply&) = default;
};

// Both encoders seal; the reply's record goes out covered.
std::vector<std::uint8_t> EncodeSearchRequest(const SearchRequest& request,
                                              const ProtocolSecret& secret);
std::vector<std::uint8_t> EncodeSearchReply(const SearchReply& reply, const ProtocolSecret& secret);

// Nothing unless the datagram is exactly such a message: its type, its
// length and a matching digest.
std::optional<SearchRequest> DecodeSearchRequest(std::span<const std::uint8_t> datagram,
                                                 const ProtocolSecret& secret);
std::optional<SearchReply> DecodeSearchReply(std::span<const std::uint8_t> datagram,
                                             const ProtocolSecret& secret);

}  // namespace quorvel

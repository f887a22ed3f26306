#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "protocol/datagram.h"
#include "protocol/device_record.h"
#include "simulator/device_faults.h"

namespace quorvel {

struct SearchRequest {
    Nonce nonce{};
    bool broadcastFlag = false;  // byte 0 carries kBroadcastFlag
};

// Nothing unless the datagram is exactly a search request: 36 bytes, type
// REQ_SEARCH, a matching digest. A device drops anything else without a word.
std::optional<SearchRequest> ParseSearchRequest(std::span<const std::uint8_t> datagram,
                                                const ProtocolSecret& secret);

// The three 16-byte values a device draws afresh for every reply; with the
// echoed nonce they key the cover of its record, 16 bytes each.
using ReplyKeys = std::array<std::uint8_t, 3 * kNonceSize>;

// The nonce a stale_nonce device echoes: one the client never sent.
Nonce StaleNonceFor(const Nonce& requestNonce);

// The search reply of one device: header, record, nonce echo, keys, the record
// covered, then sealed. Faults oversize, wrongDigest and staleNonce shape it;
// silent, delayMs and recordIp are the caller's business.
std::vector<std::uint8_t> BuildSearchReply(std::span<const std::uint8_t, kDeviceRecordSize> record,
                                           const Nonce& requestNonce, const ReplyKeys& keys,
                                           const DeviceFaults& faults,
                                           const ProtocolSecret& secret);

}  // namespace quorvel

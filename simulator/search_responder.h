#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "protocol/device_record.h"
#include "protocol/search_messages.h"
#include "simulator/device_faults.h"

namespace quorvel {

// The nonce a stale_nonce device echoes: one the client never sent.
Nonce StaleNonceFor(const Nonce& requestNonce);

// The search reply of one device. Faults oversize, wrongDigest and staleNonce
// shape it; silent, delayMs and recordIp are the caller's business.
std::vector<std::uint8_t> BuildSearchReply(std::span<const std::uint8_t, kDeviceRecordSize> record,
                                           const Nonce& requestNonce, const ReplyKeys& keys,
                                           const DeviceFaults& faults,
                                           const ProtocolSecret& secret);

}  // namespace quorvel

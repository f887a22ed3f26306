#include "simulator/search_responder.h"

#include <algorithm>

namespace quorvel {

Nonce StaleNonceFor(const Nonce& requestNonce) {
    Nonce stale = requestNonce;
    for (auto& byte : stale)
        byte = static_cast<std::uint8_t>(~byte);
    return stale;
}

std::vector<std::uint8_t> BuildSearchReply(std::span<const std::uint8_t, kDeviceRecordSize> record,
                                           const Nonce& requestNonce, const ReplyKeys& keys,
                                           const DeviceFaults& faults,
                                           const ProtocolSecret& secret) {
    // A stale reply is whole and genuine, only made for another request.
    const Nonce nonce = faults.staleNonce ? StaleNonceFor(requestNonce) : requestNonce;

    SearchReply fields{{}, nonce, keys};
    std::copy(record.begin(), record.end(), fields.record.begin());
    auto reply = EncodeSearchReply(fields, secret);
    if (faults.wrongDigest)
        reply[kSearchReplySize - 1] ^= 0x01;
    if (faults.oversize)
        reply.push_back(0);
    return reply;
}

}  // namespace quorvel

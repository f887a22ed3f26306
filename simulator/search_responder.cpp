#include "simulator/search_responder.h"

#include <algorithm>

namespace quorvel {
namespace {

// Payload length a device writes in byte 3: everything between header and digest.
constexpr std::uint8_t kSearchReplyPayloadSize =
    static_cast<std::uint8_t>(kSearchReplySize - kHeaderSize - kDigestSize);

}  // namespace

std::optional<SearchRequest> ParseSearchRequest(std::span<const std::uint8_t> datagram,
                                                const ProtocolSecret& secret) {
    if (datagram.size() != kSearchRequestSize || datagram[1] != REQ_SEARCH ||
        !DigestMatches(datagram, secret))
        return std::nullopt;
    SearchRequest request;
    request.broadcastFlag = (datagram[0] & kBroadcastFlag) != 0;
    std::copy_n(datagram.begin() + kHeaderSize, kNonceSize, request.nonce.begin());
    return request;
}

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

    std::vector<std::uint8_t> reply(kSearchReplySize, 0);
    reply[1] = RSP_SEARCH;
    reply[3] = kSearchReplyPayloadSize;
    std::copy(record.begin(), record.end(), reply.begin() + kSearchReplyRecordOffset);
    std::copy(nonce.begin(), nonce.end(), reply.begin() + kSearchReplyNonceOffset);
    std::copy(keys.begin(), keys.end(), reply.begin() + kSearchReplyKeysOffset);

    std::span<std::uint8_t, kSearchReplySize> whole(reply.data(), kSearchReplySize);
    UncoverSearchReply(whole, nonce, secret);
    SealDatagram(whole, secret);

    if (faults.wrongDigest)
        reply[kSearchReplySize - 1] ^= 0x01;
    if (faults.oversize)
        reply.push_back(0);
    return reply;
}

}  // namespace quorvel

#include "protocol/search_messages.h"

#include <algorithm>

namespace quorvel {
namespace {

bool IsWhole(std::span<const std::uint8_t> datagram, std::uint8_t type, std::size_t size,
             const ProtocolSecret& secret) {
    return datagram.size() == size && datagram[1] == type && DigestMatches(datagram, secret);
}

}  // namespace

std::vector<std::uint8_t> EncodeSearchRequest(const SearchRequest& request,
                                              const ProtocolSecret& secret) {
    std::vector<std::uint8_t> datagram(kSearchRequestSize, 0);
    datagram[0] = request.broadcastFlag ? kBroadcastFlag : 0;
    datagram[1] = REQ_SEARCH;
    datagram[3] = PayloadLengthByte(kSearchRequestSize);
    std::copy(request.nonce.begin(), request.nonce.end(), datagram.begin() + kHeaderSize);
    SealDatagram(datagram, secret);
    return datagram;
}

std::vector<std::uint8_t> EncodeSearchReply(const SearchReply& reply,
                                            const ProtocolSecret& secret) {
    std::vector<std::uint8_t> datagram(kSearchReplySize, 0);
    datagram[1] = RSP_SEARCH;
    datagram[3] = PayloadLengthByte(kSearchReplySize);
    std::copy(reply.record.begin(), reply.record.end(),
              datagram.begin() + kSearchReplyRecordOffset);
    std::copy(reply.nonce.begin(), reply.nonce.end(), datagram.begin() + kSearchReplyNonceOffset);
    std::copy(reply.keys.begin(), reply.keys.end(), datagram.begin() + kSearchReplyKeysOffset);
    const std::span<std::uint8_t, kSearchReplySize> whole(datagram.data(), kSearchReplySize);
    // Covering is uncovering: the same XOR.
    UncoverSearchReply(whole, reply.nonce, secret);
    SealDatagram(whole, secret);
    return datagram;
}

std::optional<SearchRequest> DecodeSearchRequest(std::span<const std::uint8_t> datagram,
                                                 const ProtocolSecret& secret) {
    if (!IsWhole(datagram, REQ_SEARCH, kSearchRequestSize, secret))
        return std::nullopt;
    SearchRequest request;
    request.broadcastFlag = (datagram[0] & kBroadcastFlag) != 0;
    std::copy_n(datagram.begin() + kHeaderSize, kNonceSize, request.nonce.begin());
    return request;
}

std::optional<SearchReply> DecodeSearchReply(std::span<const std::uint8_t> datagram,
                                             const ProtocolSecret& secret) {
    if (!IsWhole(datagram, RSP_SEARCH, kSearchReplySize, secret))
        return std::nullopt;
    std::array<std::uint8_t, kSearchReplySize> whole{};
    std::copy_n(datagram.begin(), kSearchReplySize, whole.begin());
    SearchReply reply;
    std::copy_n(whole.begin() + kSearchReplyNonceOffset, kNonceSize, reply.nonce.begin());
    std::copy_n(whole.begin() + kSearchReplyKeysOffset, reply.keys.size(), reply.keys.begin());
    UncoverSearchReply(whole, reply.nonce, secret);
    std::copy_n(whole.begin() + kSearchReplyRecordOffset, kDeviceRecordSize, reply.record.begin());
    return reply;
}

}  // namespace quorvel

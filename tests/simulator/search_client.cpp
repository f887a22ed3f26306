#include "search_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace quorvel::test {
namespace {

constexpr int kReceiveQueueBytes = 8 * 1024 * 1024;

}  // namespace

std::vector<std::uint8_t> MakeSearchRequest(const Nonce& nonce, bool broadcastFlag,
                                            const ProtocolSecret& secret) {
    return EncodeSearchRequest({broadcastFlag, nonce}, secret);
}

std::optional<DecodedReply> DecodeReply(std::span<const std::uint8_t> reply,
                                        const ProtocolSecret& secret) {
    if (reply.size() < kSearchReplySize)
        return std::nullopt;
    std::array<std::uint8_t, kSearchReplySize> copy{};
    std::copy_n(reply.begin(), kSearchReplySize, copy.begin());
    DecodedReply decoded;
    decoded.size = reply.size();
    std::copy_n(copy.begin(), kHeaderSize, decoded.header.begin());
    decoded.digestMatches = DigestMatches(copy, secret);
    std::copy_n(copy.begin() + kSearchReplyNonceOffset, kNonceSize, decoded.echo.begin());
    UncoverSearchReply(copy, decoded.echo, secret);
    decoded.record = DecodeDeviceRecord(std::span<const std::uint8_t, kDeviceRecordSize>(
        copy.data() + kSearchReplyRecordOffset, kDeviceRecordSize));
    return decoded;
}

LoopbackClient::LoopbackClient() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    if (!fd_.IsValid())
        return;
    const int on = 1;
    ::setsockopt(fd_.Get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    // The forced size needs privileges; the plain one is capped by rmem_max.
    if (::setsockopt(fd_.Get(), SOL_SOCKET, SO_RCVBUFFORCE, &kReceiveQueueBytes,
                     sizeof kReceiveQueueBytes) != 0)
        ::setsockopt(fd_.Get(), SOL_SOCKET, SO_RCVBUF, &kReceiveQueueBytes,
                     sizeof kReceiveQueueBytes);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        fd_.Reset();
}

bool LoopbackClient::Send(std::span<const std::uint8_t> datagram, const Ipv4Bytes& to,
                          std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    std::memcpy(&address.sin_addr, to.data(), 4);
    return ::sendto(fd_.Get(), datagram.data(), datagram.size(), 0,
                    reinterpret_cast<const sockaddr*>(&address),
                    sizeof address) == static_cast<ssize_t>(datagram.size());
}

Nonce LoopbackClient::Search(const Ipv4Bytes& to, std::uint16_t port, bool broadcastFlag,
                             const ProtocolSecret& secret) {
    const Nonce nonce = MakeNonce();
    Send(MakeSearchRequest(nonce, broadcastFlag, secret), to, port);
    return nonce;
}

std::optional<std::vector<std::uint8_t>> LoopbackClient::Receive(
    std::chrono::milliseconds timeout) {
    pollfd fd{fd_.Get(), POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(timeout.count())) != 1)
        return std::nullopt;
    std::vector<std::uint8_t> buffer(2048);
    const ssize_t length = ::recv(fd_.Get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (length < 0)
        return std::nullopt;
    buffer.resize(static_cast<std::size_t>(length));
    return buffer;
}

std::optional<std::vector<std::vector<std::uint8_t>>> LoopbackClient::ReceiveUntilFence(
    const Nonce& fence, const ProtocolSecret& secret) {
    std::vector<std::vector<std::uint8_t>> before;
    while (auto datagram = Receive()) {
        const auto decoded = DecodeReply(*datagram, secret);
        if (decoded && decoded->digestMatches && decoded->echo == fence)
            return before;
        before.push_back(std::move(*datagram));
    }
    return std::nullopt;
}

}  // namespace quorvel::test

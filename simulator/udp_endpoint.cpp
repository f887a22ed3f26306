#include "simulator/udp_endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace quorvel {
namespace {

// Datagrams per sendmmsg call.
constexpr std::size_t kSendBatch = 64;
// A burst of 4096 replies leaves in one go even when the reader is slow to drain.
constexpr int kSendBufferBytes = 4 * 1024 * 1024;
// How long an address the host did not hold is taken as still not held.
constexpr auto kForeignRecheck = std::chrono::seconds(1);
// Bounds a send blocked by a full queue on a real interface.
constexpr long kSendTimeoutMs = 1000;

sockaddr_in ToSockaddr(const Endpoint& endpoint) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(endpoint.port);
    std::memcpy(&sa.sin_addr, endpoint.address.data(), 4);
    return sa;
}

Ipv4Bytes FromInAddr(const in_addr& address) {
    Ipv4Bytes bytes{};
    std::memcpy(bytes.data(), &address, 4);
    return bytes;
}

// Whether an address is one of this host's: a socket can be bound to it.
bool HoldsAddress(const Ipv4Bytes& address) {
    const FileDescriptor probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const sockaddr_in local = ToSockaddr(Endpoint{address, 0});
    return probe.IsValid() &&
           ::bind(probe.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
}

std::string Describe(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

std::optional<UdpEndpoint> UdpEndpoint::Open(const Ipv4Bytes& address, std::uint16_t port,
                                             std::string* error) {
    auto fail = [error](std::string message) -> std::optional<UdpEndpoint> {
        if (error != nullptr)
            *error = std::move(message);
        return std::nullopt;
    };
    FileDescriptor fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.IsValid())
        return fail(Describe("cannot open a UDP socket"));
    const int on = 1;
    if (::setsockopt(fd.Get(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0)
        return fail(Describe("cannot ask for destination addresses (IP_PKTINFO)"));
    // Best effort: the system may cap it, and a smaller buffer only risks drops.
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof kSendBufferBytes);
    timeval timeout{};
    timeout.tv_sec = kSendTimeoutMs / 1000;
    timeout.tv_usec = (kSendTimeoutMs % 1000) * 1000;
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);

    const sockaddr_in local = ToSockaddr(Endpoint{address, port});
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        return fail(
            Describe(("cannot bind " + FormatIpv4(address) + ":" + std::to_string(port)).c_str()));
    return UdpEndpoint(std::move(fd));
}

std::uint16_t UdpEndpoint::LocalPort() const {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return 0;
    return ntohs(local.sin_port);
}

std::optional<ReceivedDatagram> UdpEndpoint::Receive(std::span<std::uint8_t> buffer) {
    sockaddr_in source{};
    iovec iov{buffer.data(), buffer.size()};
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(in_pktinfo))> control{};
    msghdr message{};
    message.msg_name = &source;
    message.msg_namelen = sizeof source;
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();

    // MSG_TRUNC makes the call report the datagram's real length.
    const ssize_t length = ::recvmsg(fd_.Get(), &message, MSG_DONTWAIT | MSG_TRUNC);
    if (length < 0)
        return std::nullopt;

    ReceivedDatagram received;
    received.length = static_cast<std::size_t>(length);
    received.source = Endpoint{FromInAddr(source.sin_addr), ntohs(source.sin_port)};
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            received.destination = FromInAddr(info.ipi_addr);
        }
    }
    return received;
}

SendOutcome UdpEndpoint::SendAll(std::span<const OutgoingDatagram> datagrams,
                                 const std::atomic<bool>* stop) {
    using Control = std::array<char, CMSG_SPACE(sizeof(in_pktinfo))>;
    SendOutcome outcome;
    std::array<sockaddr_in, kSendBatch> addresses{};
    std::array<iovec, kSendBatch> iovs{};
    std::array<mmsghdr, kSendBatch> headers{};
    alignas(cmsghdr) std::array<Control, kSendBatch> controls{};
    // The source a datagram asks for, when this host holds it. An address
    // the host holds is looked at once; one it does not, again after a
    // while, since an address can be added to an interface at any time.
    const auto now = std::chrono::steady_clock::now();
    const auto sourceOf = [&](const OutgoingDatagram& datagram) -> std::optional<Ipv4Bytes> {
        if (!datagram.from || localSources_.contains(*datagram.from))
            return datagram.from;
        const auto foreign = foreignSources_.find(*datagram.from);
        if (foreign != foreignSources_.end() && now - foreign->second < kForeignRecheck)
            return std::nullopt;
        if (HoldsAddress(*datagram.from)) {
            localSources_.insert(*datagram.from);
            return datagram.from;
        }
        if (foreign == foreignSources_.end())
            outcome.foreignSources.push_back(*datagram.from);
        foreignSources_[*datagram.from] = now;
        return std::nullopt;
    };
    std::size_t next = 0;
    while (next < datagrams.size()) {
        if (stop != nullptr && stop->load())
            break;
        const std::size_t count = std::min(kSendBatch, datagrams.size() - next);
        for (std::size_t i = 0; i < count; ++i) {
            const auto& datagram = datagrams[next + i];
            addresses[i] = ToSockaddr(datagram.to);
            iovs[i] =
                iovec{const_cast<std::uint8_t*>(datagram.bytes.data()), datagram.bytes.size()};
            headers[i] = mmsghdr{};
            msghdr& message = headers[i].msg_hdr;
            message.msg_name = &addresses[i];
            message.msg_namelen = sizeof(sockaddr_in);
            message.msg_iov = &iovs[i];
            message.msg_iovlen = 1;
            if (const auto source = sourceOf(datagram)) {
                // Every device answers from its own address, whatever the
                // routing table would pick, as one of its own would.
                controls[i] = Control{};
                message.msg_control = controls[i].data();
                message.msg_controllen = controls[i].size();
                cmsghdr* header = CMSG_FIRSTHDR(&message);
                header->cmsg_level = IPPROTO_IP;
                header->cmsg_type = IP_PKTINFO;
                header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
                in_pktinfo info{};
                std::memcpy(&info.ipi_spec_dst, source->data(), source->size());
                std::memcpy(CMSG_DATA(header), &info, sizeof info);
            }
        }
        const int result = ::sendmmsg(fd_.Get(), headers.data(), static_cast<unsigned>(count), 0);
        if (result > 0) {
            // A refusal after the first datagram shows as a short count; the
            // next call starts at the refused one and reports it.
            outcome.sent += static_cast<std::size_t>(result);
            next += static_cast<std::size_t>(result);
            continue;
        }
        const int error = result < 0 ? errno : 0;
        if (error == EINTR)
            continue;
        if (error != 0)
            outcome.lastError = error;
        // A queue still full after the send timeout will not drain for the
        // rest of this burst; anything else concerns this one datagram.
        if (error == EAGAIN || error == EWOULDBLOCK)
            break;
        ++outcome.dropped;
        ++next;
    }
    outcome.dropped += datagrams.size() - next;
    return outcome;
}

}  // namespace quorvel

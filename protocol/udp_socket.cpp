#include "protocol/udp_socket.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>

namespace quorvel {
namespace {

sockaddr_in ToSockaddr(const Endpoint& endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint.port);
    std::memcpy(&address.sin_addr.s_addr, endpoint.address.data(), endpoint.address.size());
    return address;
}

std::string Failure(const char* step) {
    return std::string(step) + ": " + std::strerror(errno);
}

// A burst of replies must not overflow the queue between two reads. Beyond
// net.core.rmem_max only a privileged process gets its way.
void AskForReceiveQueue(int fd, int bytes) {
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

}  // namespace

std::unique_ptr<UdpSocket> UdpSocket::Open(std::string* error) {
    auto fail = [error](const char* step) -> std::unique_ptr<UdpSocket> {
        if (error != nullptr)
            *error = Failure(step);
        return nullptr;
    };
    FileDescriptor fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.IsValid())
        return fail("cannot create the UDP socket");
    const int on = 1;
    if (::setsockopt(fd.Get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
        return fail("cannot allow broadcast on the UDP socket");
    AskForReceiveQueue(fd.Get(), ReceiveQueueBytes(1));
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0)
        return fail("cannot bind the UDP socket");
    return std::unique_ptr<UdpSocket>(new UdpSocket(std::move(fd)));
}

std::error_code UdpSocket::SendTo(std::span<const std::uint8_t> datagram, const Endpoint& to) {
    const sockaddr_in address = ToSockaddr(to);
    const ssize_t sent = ::sendto(fd_.Get(), datagram.data(), datagram.size(), 0,
                                  reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (sent < 0)
        return {errno, std::system_category()};
    return {};
}

std::error_code UdpSocket::SendVia(std::span<const std::uint8_t> datagram, const Endpoint& to,
                                   unsigned interfaceIndex, const Ipv4Bytes& source) {
    sockaddr_in address = ToSockaddr(to);
    iovec part{const_cast<std::uint8_t*>(datagram.data()), datagram.size()};
    // One socket and one receive queue for every interface: the interface
    // and the source address travel with each datagram.
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(in_pktinfo))> control{};
    msghdr message{};
    message.msg_name = &address;
    message.msg_namelen = sizeof address;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_ifindex = static_cast<int>(interfaceIndex);
    std::memcpy(&info.ipi_spec_dst.s_addr, source.data(), source.size());
    std::memcpy(CMSG_DATA(header), &info, sizeof info);
    if (::sendmsg(fd_.Get(), &message, 0) < 0)
        return {errno, std::system_category()};
    return {};
}

void UdpSocket::SizeReceiveQueueFor(std::size_t interfaces) {
    const std::size_t counted = std::min(interfaces, kMostQueueInterfaces);
    if (counted <= queueInterfaces_)
        return;
    AskForReceiveQueue(fd_.Get(), ReceiveQueueBytes(counted));
    queueInterfaces_ = counted;
}

bool UdpSocket::WaitReadable(std::uint32_t timeoutMs) {
    pollfd entry{fd_.Get(), POLLIN, 0};
    const int timeout = timeoutMs > INT_MAX ? INT_MAX : static_cast<int>(timeoutMs);
    return ::poll(&entry, 1, timeout) > 0 && (entry.revents & POLLIN) != 0;
}

std::optional<DatagramArrival> UdpSocket::Receive(std::span<std::uint8_t> buffer) {
    // MSG_TRUNC reports the datagram's real length, so an oversized one is
    // told apart from one that fits exactly.
    sockaddr_in source{};
    socklen_t sourceLength = sizeof source;
    const ssize_t n = ::recvfrom(fd_.Get(), buffer.data(), buffer.size(), MSG_TRUNC,
                                 reinterpret_cast<sockaddr*>(&source), &sourceLength);
    if (n < 0)
        return std::nullopt;
    DatagramArrival arrival{.length = static_cast<std::size_t>(n)};
    std::memcpy(arrival.source.address.data(), &source.sin_addr.s_addr,
                arrival.source.address.size());
    arrival.source.port = ntohs(source.sin_port);
    return arrival;
}

int UdpSocket::ReceiveBufferBytes() const {
    int bytes = 0;
    socklen_t length = sizeof bytes;
    ::getsockopt(fd_.Get(), SOL_SOCKET, SO_RCVBUF, &bytes, &length);
    return bytes;
}

void UdpSocket::RequestReceiveBuffer(int bytes) {
    ::setsockopt(fd_.Get(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

std::uint16_t UdpSocket::LocalPort() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

}  // namespace quorvel

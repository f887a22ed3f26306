/*
 * Opens the non-blocking TCP listening socket for firmware uploads, and gives two helpers for
 * accepted connections: the local address a connection reached, and an abortive close.
 * OpenTcpListener returns an owned descriptor, or nothing with a message built from the failing
 * step, address, port and errno.
 */
#include "simulator/tcp_listener.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace quorvel {
namespace {

// Connections waiting to be accepted: more than any system allows, so that the
// system's own maximum (net.core.somaxconn, to which it cuts this) applies and
// a fleet-wide burst of uploads waits rather than finding its SYNs dropped.
constexpr int kBacklog = 1 << 20;

}  // namespace

std::optional<FileDescriptor> OpenTcpListener(const Ipv4Bytes& address, std::uint16_t port,
                                              bool freeBind, std::string* error) {
    // Reads errno when called, so each use must come straight after the failing system call.
    auto fail = [&](const std::string& what) -> std::optional<FileDescriptor> {
        if (error != nullptr)
            *error = what + " " + FormatIpv4(address) + ":" + std::to_string(port) +
                     " (TCP): " + std::strerror(errno);
        return std::nullopt;
    };
    FileDescriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.IsValid())
        return fail("cannot open a socket for");
    // Neither option's result is checked. SO_REUSEADDR lets a restart bind while old connections
    // sit in TIME_WAIT; IP_FREEBIND is set only when asked.
    const int on = 1;
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (freeBind)
        ::setsockopt(fd.Get(), IPPROTO_IP, IP_FREEBIND, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    // The address bytes are copied unchanged, so they are taken to be in network order already;
    // only the port needs htons.
    std::memcpy(&local.sin_addr, address.data(), address.size());
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        return fail("cannot bind");
    if (::listen(fd.Get(), kBacklog) != 0)
        return fail("cannot listen on");
    return fd;
}

std::optional<Ipv4Bytes> LocalAddressOf(int fd) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    // Nothing on failure or on a family other than IPv4.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
        local.sin_family != AF_INET)
        return std::nullopt;
    Ipv4Bytes address{};
    std::memcpy(address.data(), &local.sin_addr, address.size());
    return address;
}

void ResetConnection(FileDescriptor& fd) {
    if (!fd.IsValid())
        return;
    // Linger on with a zero timeout makes closing the socket send a reset and discard unsent data,
    // rather than an orderly end.
    const linger abortive{1, 0};
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    fd.Reset();
}

}  // namespace quorvel

#include "scripted_device.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <stdexcept>

namespace quorvel::test {
namespace {

using Time = std::chrono::steady_clock::time_point;
using std::chrono::milliseconds;

// Bounds every wait of the device, far beyond what any test needs.
constexpr milliseconds kLongest{15000};

// Bound at 127.0.0.host, to port (0: the system chooses), which it then holds.
FileDescriptor BoundLoopback(std::uint16_t& port, bool listen, std::uint8_t host = 1) {
    FileDescriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl((127u << 24) | host);
    socklen_t length = sizeof local;
    if (!fd.IsValid() || ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&local), length) != 0 ||
        (listen && ::listen(fd.Get(), 4) != 0) ||
        ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&local), &length) != 0)
        throw std::runtime_error("cannot bind a loopback TCP socket");
    port = ntohs(local.sin_port);
    return fd;
}

// Polls until events, the deadline or stop; revents of the poll, 0 otherwise.
short WaitFor(int fd, short events, Time deadline, const std::atomic<bool>& stop) {
    while (!stop.load() && std::chrono::steady_clock::now() < deadline) {
        pollfd entry{fd, events, 0};
        if (::poll(&entry, 1, 20) > 0)
            return entry.revents;
    }
    return 0;
}

// What a recv that got nothing says about the client.
ClientLeft LeftBy(ssize_t got) {
    if (got == 0)
        return ClientLeft::kClosed;
    return errno == ECONNRESET ? ClientLeft::kReset : ClientLeft::kUnseen;
}

// Reads and drops what is still queued, up to the client's end.
ClientLeft DrainUntilGone(int fd) {
    std::array<std::uint8_t, 64 * 1024> sink{};
    for (;;) {
        const ssize_t got = ::recv(fd, sink.data(), sink.size(), MSG_DONTWAIT);
        if (got <= 0)
            return LeftBy(got);
    }
}

void Reset(FileDescriptor& fd) {
    const linger abortive{1, 0};
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    fd.Reset();
}

}  // namespace

ScriptedDevice::ScriptedDevice(DeviceScript script) : script_(std::move(script)) {
    port_ = script_.port;
    listener_ = BoundLoopback(port_, false, script_.loopbackHost);
    // Set before listening, so that the window a connection starts with fits it.
    if (script_.receiveBuffer > 0)
        ::setsockopt(listener_.Get(), SOL_SOCKET, SO_RCVBUF, &script_.receiveBuffer,
                     sizeof script_.receiveBuffer);
    if (::listen(listener_.Get(), 4) != 0)
        throw std::runtime_error("cannot listen on a loopback TCP socket");
    thread_ = std::thread([this] { Serve(); });
}

ScriptedDevice::~ScriptedDevice() {
    stop_.store(true);
    if (thread_.joinable())
        thread_.join();
}

std::vector<std::uint8_t> ScriptedDevice::Received() {
    if (thread_.joinable())
        thread_.join();
    return received_;
}

ClientLeft ScriptedDevice::HowClientLeft() {
    if (thread_.joinable())
        thread_.join();
    return clientLeft_;
}

void ScriptedDevice::Serve() {
    const Time deadline = std::chrono::steady_clock::now() + kLongest;
    if ((WaitFor(listener_.Get(), POLLIN, deadline, stop_) & POLLIN) == 0)
        return;
    FileDescriptor fd(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd.IsValid())
        return;
    connected_.store(true);
    if (!script_.challenge.empty() &&
        ::send(fd.Get(), script_.challenge.data(), script_.challenge.size(), MSG_NOSIGNAL) < 0)
        return;
    if (script_.closeAfterChallenge)
        return;

    std::array<std::uint8_t, 64 * 1024> buffer{};
    for (;;) {
        if (script_.resetAfterAnswer && received_.size() >= 16) {
            Reset(fd);
            return;
        }
        if (received_.size() >= script_.readLimit)
            break;
        const Time pause = std::chrono::steady_clock::now() + script_.idle;
        if ((WaitFor(fd.Get(), POLLIN, pause, stop_) & (POLLIN | POLLHUP | POLLERR)) == 0)
            break;
        std::size_t want = buffer.size();
        if (script_.resetAfterAnswer && received_.size() < 16)
            want = 16 - received_.size();
        want = std::min(want, script_.readLimit - received_.size());
        const ssize_t got = ::recv(fd.Get(), buffer.data(), want, 0);
        if (got <= 0) {
            clientLeft_ = LeftBy(got);
            return;  // the client went away
        }
        received_.insert(received_.end(), buffer.begin(), buffer.begin() + got);
        receivedSoFar_.store(received_.size());
    }

    switch (script_.end) {
        case DeviceEnd::kSignal:
            // Held open until the client leaves: a close with bytes left
            // unread (past readLimit) would reset the connection.
            ::send(fd.Get(), "OK", 2, MSG_NOSIGNAL);
            ::shutdown(fd.Get(), SHUT_WR);
            WaitFor(fd.Get(), POLLRDHUP, deadline, stop_);
            clientLeft_ = DrainUntilGone(fd.Get());
            return;
        case DeviceEnd::kClose:
            return;
        case DeviceEnd::kReset:
            Reset(fd);
            return;
        case DeviceEnd::kSilent:
        case DeviceEnd::kStopReading:
            // Until the client closes: its end of file, or its reset.
            WaitFor(fd.Get(), POLLRDHUP, deadline, stop_);
            clientLeft_ = DrainUntilGone(fd.Get());
            return;
    }
}

ClosedPort::ClosedPort() : fd_(BoundLoopback(port_, false)) {}

}  // namespace quorvel::test

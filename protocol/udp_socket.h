#pragma once

#include <memory>
#include <string>

#include "protocol/datagram_socket.h"
#include "protocol/file_descriptor.h"

namespace quorvel {

// Non-blocking UDP socket bound to any address and a port the system
// chooses, allowed to broadcast, with a receive buffer sized for a burst of
// replies from a full table of devices.
class UdpSocket final : public DatagramSocket {
public:
    // Nothing on failure; error then says why.
    static std::unique_ptr<UdpSocket> Open(std::string* error = nullptr);

    std::error_code SendTo(std::span<const std::uint8_t> datagram, const Endpoint& to) override;
    bool WaitReadable(std::uint32_t timeoutMs) override;
    std::optional<std::size_t> Receive(std::span<std::uint8_t> buffer) override;

    // Bytes the kernel grants the receive queue.
    int ReceiveBufferBytes() const;
    // Asks for another queue size the way an unprivileged process must,
    // within net.core.rmem_max; for measurements.
    void RequestReceiveBuffer(int bytes);
    std::uint16_t LocalPort() const;

private:
    explicit UdpSocket(FileDescriptor fd) : fd_(std::move(fd)) {}
    FileDescriptor fd_;
};

// Asked for the receive queue: 1024 replies of a burst, at about 832 bytes of
// kernel accounting each, with room to spare.
inline constexpr int kReceiveQueueBytes = 2 * 1024 * 1024;

}  // namespace quorvel

#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>

#include "base/file_descriptor.h"
#include "protocol/datagram_socket.h"

namespace quorvel {

// Non-blocking UDP socket bound to any address and a port the system
// chooses, allowed to broadcast, with a receive buffer sized for a burst of
// replies from a full table of devices on every interface a broadcast leaves by.
class UdpSocket final : public DatagramSocket {
public:
    // Nothing on failure; error then says why.
    static std::unique_ptr<UdpSocket> Open(std::string* error = nullptr);

    std::error_code SendTo(std::span<const std::uint8_t> datagram, const Endpoint& to) override;
    std::error_code SendVia(std::span<const std::uint8_t> datagram, const Endpoint& to,
                            unsigned interfaceIndex, const Ipv4Bytes& source) override;
    void SizeReceiveQueueFor(std::size_t interfaces) override;
    bool WaitReadable(std::uint32_t timeoutMs) override;
    std::optional<DatagramArrival> Receive(std::span<std::uint8_t> buffer) override;

    // Bytes the kernel grants the receive queue.
    int ReceiveBufferBytes() const;
    // Asks for another queue size the way an unprivileged process must,
    // within net.core.rmem_max; for measurements.
    void RequestReceiveBuffer(int bytes);
    std::uint16_t LocalPort() const;

private:
    explicit UdpSocket(FileDescriptor fd) : fd_(std::move(fd)) {}
    FileDescriptor fd_;
    std::size_t queueInterfaces_ = 1;  // interfaces the queue is sized for
};

// Asked for the receive queue per interface a broadcast leaves by: 1024
// replies of a burst, at about 832 bytes of kernel accounting each, with room
// to spare. A device answers once per interface that hears it.
inline constexpr int kReceiveQueueBytes = 2 * 1024 * 1024;
// The queue grows with the interfaces up to this many (16 MiB asked): a host
// with more hardly has a full table on each.
inline constexpr std::size_t kMostQueueInterfaces = 8;

// Asked for the receive queue when broadcasts leave by this many interfaces.
constexpr int ReceiveQueueBytes(std::size_t interfaces) {
    const std::size_t counted = std::clamp<std::size_t>(interfaces, 1, kMostQueueInterfaces);
    return kReceiveQueueBytes * static_cast<int>(counted);
}

}  // namespace quorvel

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "protocol/datagram_socket.h"
#include "protocol/file_descriptor.h"
#include "protocol/ipv4.h"

namespace quorvel {

struct ReceivedDatagram {
    std::size_t length = 0;  // full length; more than the buffer when it was cut
    Endpoint source;
    Ipv4Bytes destination{};  // the address the sender used, broadcast included
};

struct OutgoingDatagram {
    std::span<const std::uint8_t> bytes;
    Endpoint to;
};

// The simulator's UDP socket: bound where asked, non-blocking reads that tell
// each datagram's destination address (IP_PKTINFO), batched sends.
class UdpEndpoint {
public:
    // Nothing on failure; error then says why.
    static std::optional<UdpEndpoint> Open(const Ipv4Bytes& address, std::uint16_t port,
                                           std::string* error = nullptr);

    int Descriptor() const { return fd_.Get(); }
    std::uint16_t LocalPort() const;

    // The next queued datagram into buffer, or nothing when the queue is empty.
    std::optional<ReceivedDatagram> Receive(std::span<std::uint8_t> buffer);

    // Sends in batches of system calls; a datagram that fails is skipped, as
    // a lost one would be. Returns how many left.
    std::size_t SendAll(std::span<const OutgoingDatagram> datagrams);

private:
    explicit UdpEndpoint(FileDescriptor fd) : fd_(std::move(fd)) {}
    FileDescriptor fd_;
};

}  // namespace quorvel

#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/file_descriptor.h"
#include "protocol/datagram_socket.h"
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
    // The address it leaves from (the answering device's own); nothing: the
    // system's choice.
    std::optional<Ipv4Bytes> from{};
};

struct SendOutcome {
    std::size_t sent = 0;
    // Refused by the system, or left behind by a queue that stayed full or by a stop.
    std::size_t dropped = 0;
    int lastError = 0;  // errno of the last refusal, 0 when there was none
    // Source addresses this host does not hold, met for the first time: their
    // datagrams left from the system's choice, as later ones will while the
    // host does not hold them.
    std::vector<Ipv4Bytes> foreignSources;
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

    // Sends in batches of system calls, each datagram from its own source
    // address (IP_PKTINFO) when this host holds it; a datagram the system refuses is dropped, as a
    // lost one would be, and the rest still go. Once stop is set the
    // remaining datagrams are dropped, so a stop is never held up.
    SendOutcome SendAll(std::span<const OutgoingDatagram> datagrams,
                        const std::atomic<bool>* stop = nullptr);

private:
    explicit UdpEndpoint(FileDescriptor fd) : fd_(std::move(fd)) {}
    FileDescriptor fd_;
    // Addresses this host holds: datagrams leave from them.
    std::set<Ipv4Bytes> localSources_;
    // Addresses it did not hold when last looked at, and when that was:
    // datagrams from them leave from the system's choice.
    std::map<Ipv4Bytes, std::chrono::steady_clock::time_point> foreignSources_;
};

}  // namespace quorvel

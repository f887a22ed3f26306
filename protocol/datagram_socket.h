#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <system_error>

#include "protocol/ipv4.h"

namespace quorvel {

struct Endpoint {
    Ipv4Bytes address{};
    std::uint16_t port = 0;

    friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// One datagram read: its full length (which may exceed the buffer, when it
// was cut) and the address and port it came from.
struct DatagramArrival {
    std::size_t length = 0;
    Endpoint source{};
};

// The protocol's UDP socket, behind a seam so tests can script traffic and time.
class DatagramSocket {
public:
    virtual ~DatagramSocket() = default;

    // Nothing when the datagram went out, else the system's reason. A failed
    // send counts as a lost datagram: the protocol resends all the same.
    virtual std::error_code SendTo(std::span<const std::uint8_t> datagram, const Endpoint& to) = 0;
    // The same, leaving by the interface with the given index, from source (an
    // address of that interface), whatever the routing table would pick: a
    // limited broadcast sent so reaches that interface's LAN.
    virtual std::error_code SendVia(std::span<const std::uint8_t> datagram, const Endpoint& to,
                                    unsigned interfaceIndex, const Ipv4Bytes& source) = 0;
    // Makes room in the receive queue for replies that come back once per
    // interface a broadcast left by. The queue only grows.
    virtual void SizeReceiveQueueFor(std::size_t /*interfaces*/) {}
    // Waits up to timeoutMs for a datagram; true when one can be read.
    virtual bool WaitReadable(std::uint32_t timeoutMs) = 0;
    // One datagram into buffer, with its length and source, or nothing when
    // none could be read.
    virtual std::optional<DatagramArrival> Receive(std::span<std::uint8_t> buffer) = 0;
};

using DatagramSocketFactory = std::function<std::unique_ptr<DatagramSocket>()>;

}  // namespace quorvel

#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "protocol/command_messages.h"
#include "simulator/device_faults.h"
#include "simulator/virtual_device.h"

namespace quorvel {

// A request flagged as broadcast concerns the device whose MAC address it
// names; any other concerns the device at its destination when it names the
// device's MAC address or its address.
bool RequestConcernsDevice(bool broadcastFlag, const MacBytes& mac, const Ipv4Bytes& address,
                           const Ipv4Bytes& destination, const MacBytes& deviceMac,
                           const Ipv4Bytes& deviceAddress);

// The MAC address an other_mac device answers from: its own, last byte inverted.
MacBytes OtherMacOf(const MacBytes& mac);

// What goes out for one answer: with strayCopies, three copies that each fail
// one check of the client (a byte too long, a wrong digest, another nonce)
// come first; oversize, wrongDigest and staleNonce spoil the answer itself.
std::vector<std::vector<std::uint8_t>> ShapeAnswer(std::span<const std::uint8_t> answer,
                                                   const DeviceFaults& faults,
                                                   const ProtocolSecret& secret);

// One device's answer to a login or command request.
struct DeviceAnswer {
    std::size_t device = 0;
    std::vector<std::vector<std::uint8_t>> datagrams;  // in sending order
    std::string what;                                  // what the device did, for the log
};

struct ServedRequest {
    bool wellFormed = false;
    const char* kind = "";  // "login", "set-ip", "reboot" or "kill-ports"
    std::vector<DeviceAnswer> answers;
};

// Serves a login or command request (byte 1 says which) for every device it
// concerns, as each device would: it checks the password proof against its
// own password and a command's ticket against those it issued, carries the
// command out once, and answers a resend of a request it answered with the
// same bytes. A rebooted device stays silent for rebootTime.
ServedRequest ServeCommandRequest(std::span<const std::uint8_t> datagram,
                                  const Ipv4Bytes& destination, std::vector<VirtualDevice>& devices,
                                  VirtualDevice::TimePoint now,
                                  std::chrono::milliseconds rebootTime,
                                  const ProtocolSecret& secret);

}  // namespace quorvel

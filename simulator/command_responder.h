#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "protocol/command_layout.h"
#include "protocol/datagram.h"
#include "protocol/device_record.h"
#include "protocol/md5.h"
#include "simulator/device_faults.h"
#include "simulator/virtual_device.h"

namespace quorvel {

// A login request as a device reads it.
struct LoginRequest {
    bool broadcastFlag = false;
    MacBytes mac{};
    Ipv4Bytes address{};
    Nonce nonce{};
    Md5Digest proof{};
};

// A set-IP, reboot or kill-ports request as a device reads it.
struct CommandRequest {
    MessageType type = REQ_REBOOT;
    bool broadcastFlag = false;
    MacBytes mac{};
    Ipv4Bytes address{};
    Nonce nonce{};
    Ticket ticket{};
    Md5Digest proof{};
    Ipv4Bytes newAddress{};      // REQ_SET_IP
    std::uint32_t portMask = 0;  // REQ_KILL_PORTS
};

// Nothing unless the datagram is exactly such a request: its type's length,
// a matching digest. A device drops anything else without a word.
std::optional<LoginRequest> ParseLoginRequest(std::span<const std::uint8_t> datagram,
                                              const ProtocolSecret& secret);
std::optional<CommandRequest> ParseCommandRequest(std::span<const std::uint8_t> datagram,
                                                  const ProtocolSecret& secret);

// A request flagged as broadcast concerns the device whose MAC address it
// names; any other concerns the device at its destination when it names the
// device's MAC address or its address.
bool RequestConcernsDevice(bool broadcastFlag, const MacBytes& mac, const Ipv4Bytes& address,
                           const Ipv4Bytes& destination, const MacBytes& deviceMac,
                           const Ipv4Bytes& deviceAddress);

// RSP_LOGIN_OK, 64 bytes.
std::vector<std::uint8_t> BuildLoginGrant(const MacBytes& mac, const Ipv4Bytes& address,
                                          const Nonce& nonce, const Ticket& ticket,
                                          const ProtocolSecret& secret);
// RSP_DONE, RSP_DENIED or any other type, 48 bytes.
std::vector<std::uint8_t> BuildShortReply(std::uint8_t type, const MacBytes& mac,
                                          const Ipv4Bytes& address, const Nonce& nonce,
                                          const ProtocolSecret& secret);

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

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "protocol/datagram.h"

namespace quorvel {

// Where the fields of the login and command messages lie. Every one of them
// starts with the header, the device's MAC address and its IPv4 address.
inline constexpr std::size_t kMessageMacOffset = 4;
inline constexpr std::size_t kMessageAddressOffset = 12;
inline constexpr std::size_t kMessageNonceOffset = 16;

// REQ_LOGIN: the proof over the login nonce. RSP_LOGIN_OK: the ticket.
inline constexpr std::size_t kLoginProofOffset = 32;
inline constexpr std::size_t kLoginTicketOffset = 32;

// REQ_SET_IP, REQ_REBOOT, REQ_KILL_PORTS.
inline constexpr std::size_t kCommandTicketOffset = 32;
inline constexpr std::size_t kCommandProofOffset = 48;
// The new address of REQ_SET_IP, the big-endian port mask of REQ_KILL_PORTS.
inline constexpr std::size_t kCommandArgumentOffset = 64;

inline constexpr std::size_t kTicketSize = 16;

// What a device grants for one command: the client carries it unread.
using Ticket = std::array<std::uint8_t, kTicketSize>;

// Total length of a command request, 0 for any other type.
constexpr std::size_t CommandRequestSize(std::uint8_t type) {
    switch (type) {
        case REQ_SET_IP:
            return kSetIpRequestSize;
        case REQ_REBOOT:
            return kRebootRequestSize;
        case REQ_KILL_PORTS:
            return kKillPortsRequestSize;
        default:
            return 0;
    }
}

}  // namespace quorvel

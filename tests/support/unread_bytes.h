#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "protocol/ipv4.h"

namespace quorvel::test {

// Bytes that this host's TCP connections at the local address:port have
// received and their program has not read yet, from /proc/net/tcp: a device
// that has stopped reading holds there what the client sent it since. Only
// what happened on the wire decides it, not how fast anything ran.
inline std::uint64_t UnreadBytesAt(const Ipv4Bytes& address, std::uint16_t port) {
    // The kernel writes the address as the 32-bit word in host order, in hex.
    char local[16];
    std::snprintf(local, sizeof local, "%02X%02X%02X%02X:%04X", address[3], address[2], address[1],
                  address[0], port);
    constexpr const char* kEstablished = "01";
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the header
    std::uint64_t unread = 0;
    while (std::getline(table, line)) {
        // "  sl  local_address rem_address   st tx_queue:rx_queue ..."
        char slot[16], localAddress[32], remoteAddress[32], state[8];
        unsigned long txQueue = 0, rxQueue = 0;
        if (std::sscanf(line.c_str(), "%15s %31s %31s %7s %lx:%lx", slot, localAddress,
                        remoteAddress, state, &txQueue, &rxQueue) == 6 &&
            std::string(localAddress) == local && std::string(state) == kEstablished)
            unread += rxQueue;
    }
    return unread;
}

// Unread bytes that can only be the body's: more than the challenge's answer,
// which a busy device may not have read yet either.
inline constexpr std::uint64_t kHeldBodyBytes = 4096;

}  // namespace quorvel::test

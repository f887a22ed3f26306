#pragma once

#include <cstdint>
#include <optional>

#include "protocol/ipv4.h"

namespace quorvel {

// Ways a simulated device misbehaves on purpose, so the client's defences can
// be exercised. Everything off is a healthy device.
struct DeviceFaults {
    bool silent = false;       // never answers
    bool oversize = false;     // search reply one byte too long, otherwise correct
    bool wrongDigest = false;  // last digest byte flipped
    bool staleNonce = false;   // echoes a nonce other than the request's, correctly sealed
    // The record carries this address while the device is still reached at its own.
    std::optional<Ipv4Bytes> recordIp;
    std::uint32_t delayMs = 0;  // answers this late

    // Firmware upload over TCP.
    bool refuseUpload = false;    // connections are refused
    bool shortChallenge = false;  // closes after 100 bytes of the challenge
    bool longChallenge = false;   // sends 300 bytes where the challenge has 256
    bool dropMidBody = false;     // resets the connection partway through the body
    bool stallBody = false;       // stops reading the body, keeps the connection open
    bool noCompletion = false;    // takes the body but never signals completion

    // Login and commands.
    bool denyLogin = false;    // refuses every login, whatever the password
    bool denyCommand = false;  // refuses every command after a sound login
    // Answers a sound command with this type in byte 1 and does nothing.
    std::optional<std::uint8_t> commandReplyType{};
    std::uint32_t dropFirst = 0;  // ignores the first N requests that concern it
    bool otherMac = false;        // answers logins and commands from another MAC address
    bool strayCopies = false;  // a too long, a wrongly sealed and a stale copy precede each answer

    friend bool operator==(const DeviceFaults&, const DeviceFaults&) = default;
};

// Adds the faults switched on in extra (command-line flags meant for every device).
void MergeFaults(DeviceFaults& faults, const DeviceFaults& extra);

}  // namespace quorvel

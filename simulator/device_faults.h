#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "protocol/ipv4.h"

namespace quorvel {

inline constexpr std::uint32_t kMaxDelayMs = 60000;
inline constexpr std::uint32_t kMaxDropFirst = 1000;
// The largest body cut end_body_early takes: the size of a large image.
inline constexpr std::uint32_t kMaxEndBodyEarly = 64 * 1024 * 1024;
inline constexpr std::uint32_t kMaxPauseBodyMs = 60000;
inline constexpr std::uint32_t kMaxRestartAfterUploadMs = 3600000;
// The latest time after the start a scheduled change of a device takes: a day.
inline constexpr std::uint32_t kMaxScheduleMs = 86400000;

// Where a device with movedAfterUpload comes back: 100 added to the second
// byte of its address, so 127.0.0.11 comes back at 127.100.0.11 (still on
// loopback, and clear of the addresses a generated fleet counts through).
Ipv4Bytes MovedAfterUploadAddress(const Ipv4Bytes& address);

// Ways a simulated device misbehaves on purpose, so the client's defences can
// be exercised. Everything off is a healthy device. Each member has its
// switch in FaultSwitches(), which is how it is set, listed and merged.
struct DeviceFaults {
    bool silent = false;       // never answers
    bool oversize = false;     // search reply one byte too long, otherwise correct
    bool wrongDigest = false;  // last digest byte flipped
    bool staleNonce = false;   // echoes a nonce other than the request's, correctly sealed
    // The record carries this address while the device is still reached at its own.
    std::optional<Ipv4Bytes> recordIp{};
    std::uint32_t delayMs = 0;  // answers this late

    // Firmware upload over TCP.
    bool refuseUpload = false;    // connections are refused
    bool shortChallenge = false;  // closes after 100 bytes of the challenge
    bool longChallenge = false;   // sends 300 bytes where the challenge has 256
    bool dropMidBody = false;     // resets the connection partway through the body
    bool stallBody = false;       // stops reading the body, keeps the connection open
    bool noCompletion = false;    // takes the body but never signals completion
    // Ends the body after N bytes as if the pause that ends it had come: keeps
    // them, signals completion and closes, reading nothing more.
    std::uint32_t endBodyEarly = 0;
    // Stops reading for N ms after 64 KiB of body, then reads on.
    std::uint32_t pauseBodyMs = 0;

    // What a device does once it has taken a whole body. Any of these makes
    // it restart: silent (no search, login, command or upload) for N ms.
    std::uint32_t restartAfterUploadMs = 0;
    bool fallbackAfterUpload = false;   // comes back with the version it had before
    bool neverBackAfterUpload = false;  // never answers again
    bool movedAfterUpload = false;      // comes back at MovedAfterUploadAddress()

    // Login and commands.
    bool denyLogin = false;    // refuses every login, whatever the password
    bool denyCommand = false;  // refuses every command after a sound login
    // Answers a sound command with this type in byte 1 and does nothing.
    std::optional<std::uint8_t> commandReplyType{};
    std::uint32_t dropFirst = 0;  // ignores the first N requests that concern it
    bool otherMac = false;        // answers logins and commands from another MAC address
    bool strayCopies = false;  // a too long, a wrongly sealed and a stale copy precede each answer

    // Changes over time, counted from the simulator's start.
    // Silent (no search, login, command or upload) from silentAfterMs on, for
    // silentForMs (0: for good); off while silentAfterMs is 0.
    std::uint32_t silentAfterMs = 0;
    std::uint32_t silentForMs = 0;
    // Reports changedFirmware (Latin-1) from firmwareChangeMs on.
    std::uint32_t firmwareChangeMs = 0;
    std::optional<std::string> changedFirmware{};

    friend bool operator==(const DeviceFaults&, const DeviceFaults&) = default;
};

enum class FaultKind {
    kFlag,     // on or off
    kNumber,   // a whole number from 0 to the switch's most
    kAddress,  // an IPv4 address such as 10.0.0.9
    kText,     // a text, kept in Latin-1 as a device keeps its texts
};

// One fault switch. The command line, the configuration file, the listing
// and the merging all go through the table of these, so they cannot drift.
struct FaultSwitch {
    // Number members: a std::uint32_t is off at 0, an optional while empty.
    using Member = std::variant<bool DeviceFaults::*, std::uint32_t DeviceFaults::*,
                                std::optional<std::uint8_t> DeviceFaults::*,
                                std::optional<Ipv4Bytes> DeviceFaults::*,
                                std::optional<std::string> DeviceFaults::*>;

    std::string_view key;  // in "faults" and the listing; with '-' for '_' the option
    std::string_view help;
    Member member;
    std::uint32_t most = 0;  // numbers only

    FaultKind Kind() const;
    std::string Option() const;  // "--wrong-digest" for "wrong_digest"
    bool IsOn(const DeviceFaults& faults) const;
    // False for a number past most, which only code can set.
    bool WithinBounds(const DeviceFaults& faults) const;
    // The number, address or text set (a text shown as Latin1ForDisplay
    // shows it); empty for a flag.
    std::string ValueText(const DeviceFaults& faults) const;

    void SetFlag(DeviceFaults& faults) const;
    // False, leaving faults alone, when value is outside 0 to most.
    bool SetNumber(DeviceFaults& faults, std::int64_t value) const;
    void SetAddress(DeviceFaults& faults, const Ipv4Bytes& address) const;
    // latin1: the text's Latin-1 bytes.
    void SetText(DeviceFaults& faults, const std::string& latin1) const;
    // Takes this switch's value from from when it is on there.
    void CopyIfOn(const DeviceFaults& from, DeviceFaults& to) const;
};

// Every fault switch, in the order of DeviceFaults.
std::span<const FaultSwitch> FaultSwitches();
// The switch of this key, or nullptr.
const FaultSwitch* FindFaultSwitch(std::string_view key);

// Adds the faults switched on in extra (command-line flags meant for every device).
void MergeFaults(DeviceFaults& faults, const DeviceFaults& extra);

}  // namespace quorvel

#include "simulator/device_faults.h"

#include <array>
#include <type_traits>

#include "simulator/latin1_text.h"

namespace quorvel {
namespace {

template <typename... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
// Clang 14 does not deduce the arguments of an aggregate on its own.
template <typename... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

const std::array kSwitches{
    FaultSwitch{"silent", "No device ever answers", &DeviceFaults::silent},
    FaultSwitch{"oversize", "Search replies are one byte too long (153 bytes)",
                &DeviceFaults::oversize},
    FaultSwitch{"wrong_digest", "The last byte of each reply's digest is flipped",
                &DeviceFaults::wrongDigest},
    FaultSwitch{"stale_nonce", "Replies echo a nonce other than the request's, correctly sealed",
                &DeviceFaults::staleNonce},
    FaultSwitch{"record_ip",
                "Records carry this address, while the devices are still reached at their own",
                &DeviceFaults::recordIp},
    FaultSwitch{"delay_ms", "Every device answers N ms late", &DeviceFaults::delayMs, kMaxDelayMs},
    FaultSwitch{"refuse_upload", "Upload connections are refused", &DeviceFaults::refuseUpload},
    FaultSwitch{"short_challenge", "Uploads are closed after 100 bytes of the challenge",
                &DeviceFaults::shortChallenge},
    FaultSwitch{"long_challenge", "300 bytes go out at once where the challenge has 256",
                &DeviceFaults::longChallenge},
    FaultSwitch{"drop_mid_body", "Uploads are reset partway through the body",
                &DeviceFaults::dropMidBody},
    FaultSwitch{"stall_body", "The body stops being read, the connection stays open",
                &DeviceFaults::stallBody},
    FaultSwitch{"no_completion", "The body is kept but completion is never signalled",
                &DeviceFaults::noCompletion},
    FaultSwitch{"end_body_early",
                "The body ends after N bytes: they are kept, completion is signalled and the "
                "rest is never read",
                &DeviceFaults::endBodyEarly, kMaxEndBodyEarly},
    FaultSwitch{"pause_body", "The body stops being read for N ms after 64 KiB, then goes on",
                &DeviceFaults::pauseBodyMs, kMaxPauseBodyMs},
    FaultSwitch{"restart_after_upload_ms",
                "A device that took a whole body restarts: silent for N ms (no search, login, "
                "command or upload), then back with --firmware-after-upload's version, if given",
                &DeviceFaults::restartAfterUploadMs, kMaxRestartAfterUploadMs},
    FaultSwitch{"fallback_after_upload",
                "After the body's restart the device reports the version it had before",
                &DeviceFaults::fallbackAfterUpload},
    FaultSwitch{"never_back_after_upload",
                "After the body the device never answers again (until the simulator ends)",
                &DeviceFaults::neverBackAfterUpload},
    FaultSwitch{"moved_after_upload",
                "After the body's restart the device answers from, and records, its address with "
                "100 added to the second byte (127.0.0.11 comes back at 127.100.0.11)",
                &DeviceFaults::movedAfterUpload},
    FaultSwitch{"deny_login", "Every login is refused, whatever the password",
                &DeviceFaults::denyLogin},
    FaultSwitch{"deny_command", "Every command is refused after a sound login",
                &DeviceFaults::denyCommand},
    FaultSwitch{"command_reply_type", "A sound command is answered with type N and not carried out",
                &DeviceFaults::commandReplyType, 255},
    FaultSwitch{"drop_first", "Each device ignores the first N requests that concern it",
                &DeviceFaults::dropFirst, kMaxDropFirst},
    FaultSwitch{"other_mac", "Logins and commands are answered from another MAC address",
                &DeviceFaults::otherMac},
    FaultSwitch{"stray_copies",
                "A too long, a wrongly sealed and a stale copy precede each login or command "
                "answer",
                &DeviceFaults::strayCopies},
    FaultSwitch{"silent_after_ms",
                "A device goes silent N ms after the simulator starts (no search, login, command "
                "or upload)",
                &DeviceFaults::silentAfterMs, kMaxScheduleMs},
    FaultSwitch{"silent_for_ms",
                "With --silent-after-ms, the device answers again after N ms of silence (0: "
                "silent for good)",
                &DeviceFaults::silentForMs, kMaxScheduleMs},
    FaultSwitch{"firmware_change_ms",
                "With --changed-firmware, the device reports that version from N ms after the "
                "simulator starts",
                &DeviceFaults::firmwareChangeMs, kMaxScheduleMs},
    FaultSwitch{"changed_firmware",
                "The firmware version a device reports from --firmware-change-ms on (from the "
                "start without it), restarts included",
                &DeviceFaults::changedFirmware},
};

}  // namespace

Ipv4Bytes MovedAfterUploadAddress(const Ipv4Bytes& address) {
    return {address[0], static_cast<std::uint8_t>(address[1] + 100), address[2], address[3]};
}

FaultKind FaultSwitch::Kind() const {
    return std::visit(
        Overloaded{
            [](bool DeviceFaults::*) { return FaultKind::kFlag; },
            [](std::uint32_t DeviceFaults::*) { return FaultKind::kNumber; },
            [](std::optional<std::uint8_t> DeviceFaults::*) { return FaultKind::kNumber; },
            [](std::optional<Ipv4Bytes> DeviceFaults::*) { return FaultKind::kAddress; },
            [](std::optional<std::string> DeviceFaults::*) { return FaultKind::kText; },
        },
        member);
}

std::string FaultSwitch::Option() const {
    std::string option = "--" + std::string(key);
    for (char& c : option) {
        if (c == '_')
            c = '-';
    }
    return option;
}

bool FaultSwitch::IsOn(const DeviceFaults& faults) const {
    return std::visit(Overloaded{
                          [&](bool DeviceFaults::*m) { return faults.*m; },
                          [&](std::uint32_t DeviceFaults::*m) { return faults.*m != 0; },
                          [&](auto m) { return (faults.*m).has_value(); },
                      },
                      member);
}

bool FaultSwitch::WithinBounds(const DeviceFaults& faults) const {
    return std::visit(Overloaded{
                          [&](std::uint32_t DeviceFaults::*m) { return faults.*m <= most; },
                          [&](std::optional<std::uint8_t> DeviceFaults::*m) {
                              return !(faults.*m) || *(faults.*m) <= most;
                          },
                          [](auto) { return true; },
                      },
                      member);
}

std::string FaultSwitch::ValueText(const DeviceFaults& faults) const {
    return std::visit(Overloaded{
                          [&](bool DeviceFaults::*) { return std::string(); },
                          [&](std::uint32_t DeviceFaults::*m) { return std::to_string(faults.*m); },
                          [&](std::optional<std::uint8_t> DeviceFaults::*m) {
                              return (faults.*m) ? std::to_string(*(faults.*m)) : std::string();
                          },
                          [&](std::optional<Ipv4Bytes> DeviceFaults::*m) {
                              return (faults.*m) ? FormatIpv4(*(faults.*m)) : std::string();
                          },
                          [&](std::optional<std::string> DeviceFaults::*m) {
                              return (faults.*m) ? Latin1ForDisplay(*(faults.*m)) : std::string();
                          },
                      },
                      member);
}

void FaultSwitch::SetFlag(DeviceFaults& faults) const {
    std::visit(Overloaded{
                   [&](bool DeviceFaults::*m) { faults.*m = true; },
                   [](auto) {},
               },
               member);
}

bool FaultSwitch::SetNumber(DeviceFaults& faults, std::int64_t value) const {
    if (Kind() != FaultKind::kNumber || value < 0 || value > std::int64_t{most})
        return false;
    std::visit(
        Overloaded{
            [&](std::uint32_t DeviceFaults::*m) { faults.*m = static_cast<std::uint32_t>(value); },
            [&](std::optional<std::uint8_t> DeviceFaults::*m) {
                faults.*m = static_cast<std::uint8_t>(value);
            },
            [](auto) {},
        },
        member);
    return true;
}

void FaultSwitch::SetAddress(DeviceFaults& faults, const Ipv4Bytes& address) const {
    std::visit(Overloaded{
                   [&](std::optional<Ipv4Bytes> DeviceFaults::*m) { faults.*m = address; },
                   [](auto) {},
               },
               member);
}

void FaultSwitch::SetText(DeviceFaults& faults, const std::string& latin1) const {
    std::visit(Overloaded{
                   [&](std::optional<std::string> DeviceFaults::*m) { faults.*m = latin1; },
                   [](auto) {},
               },
               member);
}

void FaultSwitch::CopyIfOn(const DeviceFaults& from, DeviceFaults& to) const {
    if (IsOn(from))
        std::visit([&](auto m) { to.*m = from.*m; }, member);
}

std::span<const FaultSwitch> FaultSwitches() {
    return kSwitches;
}

const FaultSwitch* FindFaultSwitch(std::string_view key) {
    for (const FaultSwitch& fault : kSwitches) {
        if (fault.key == key)
            return &fault;
    }
    return nullptr;
}

void MergeFaults(DeviceFaults& faults, const DeviceFaults& extra) {
    for (const FaultSwitch& fault : kSwitches)
        fault.CopyIfOn(extra, faults);
}

}  // namespace quorvel

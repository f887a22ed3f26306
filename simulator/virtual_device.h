#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "protocol/command_layout.h"
#include "protocol/device_record.h"
#include "simulator/sim_config.h"

namespace quorvel {

// The record a device sends about itself: texts cut to fit their fields
// (always terminated), the record_ip fault applied.
DeviceRecord MakeDeviceRecord(const DeviceConfig& config);

// What a device has been told to do, as a test sees it.
struct DeviceStatus {
    Ipv4Bytes address{};                   // where the device is reached now
    std::uint32_t killedPorts = 0;         // mask of the last kill-ports command carried out
    std::uint32_t commandsCarriedOut = 0;  // each command counts once, however often resent
    bool rebooting = false;
};

// A request a device has answered, kept so that a resend of it gets the very
// same answer and is not carried out again.
struct RememberedAnswer {
    std::vector<std::uint8_t> request;
    std::vector<std::uint8_t> answer;
};

// One simulated device: its configuration, what it says about itself, and
// what the login and the commands have done to it. The simulator's thread
// changes the state; other threads may read it through the locked accessors.
class VirtualDevice {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit VirtualDevice(DeviceConfig config);

    const DeviceConfig& Config() const { return config_; }
    const DeviceFaults& Faults() const { return config_.faults; }
    // Where the device is reached now, whatever its record says.
    Ipv4Bytes Address() const;
    DeviceStatus Status(TimePoint now) const;

    // The simulator's thread only: the record follows a change of address.
    const DeviceRecord& Record() const { return record_; }
    std::span<const std::uint8_t, kDeviceRecordSize> RecordWire() const { return recordWire_; }

    // Before any thread serves it: the time its changes over time count from
    // (the silent_after_ms and firmware_change_ms faults).
    void Begin(TimePoint now) { begun_ = now; }

    // False while the device is silent, restarting, or losing the first
    // requests that concern it (each call loses one). The simulator's thread
    // only: a scheduled change of firmware that is due takes effect here.
    bool TakesRequest(TimePoint now);
    // Any thread: false while the device restarts after taking a body.
    bool TakesUpload(TimePoint now) const;

    // A fresh ticket, remembered as issued.
    Ticket IssueTicket();
    // True when the device issued this ticket; it serves one command.
    bool RedeemTicket(const Ticket& ticket);

    void ChangeAddress(const Ipv4Bytes& address);
    void KillPorts(std::uint32_t mask);
    // Restarts at once, forgetting its tickets, its answers and any change of
    // address, and stays silent until then.
    void Reboot(TimePoint until);
    void CountCommand();

    // Any thread: the device took a whole firmware body. It runs version
    // (Latin-1; empty: the one it runs) from now on, unless it falls back;
    // with a restart-after-upload fault it restarts at once, as Reboot does,
    // for the configured time (or for good), at its moved address if it moves.
    void TakeFirmware(const std::string& version, TimePoint now);
    // The simulator's thread only: the record tells the firmware taken since
    // the last call, if any.
    void ApplyTakenFirmware();

    // The answer given to exactly these request bytes, if any.
    const std::vector<std::uint8_t>* AnswerGivenTo(std::span<const std::uint8_t> request) const;
    void RememberLogin(RememberedAnswer answer) { lastLogin_ = std::move(answer); }
    void RememberCommand(RememberedAnswer answer) { lastCommand_ = std::move(answer); }

private:
    bool Restarting(TimePoint now) const;
    // Within the silence the silent_after_ms fault schedules.
    bool ScheduledSilence(TimePoint now) const;
    // The simulator's thread: forgets what a restart begun on another thread loses.
    void CatchUpRestart();
    void SetRecordAddress(const Ipv4Bytes& address);

    DeviceConfig config_;
    DeviceRecord record_;
    std::array<std::uint8_t, kDeviceRecordSize> recordWire_{};

    // Guards what other threads read: the address and the counters.
    std::unique_ptr<std::mutex> mutex_ = std::make_unique<std::mutex>();
    Ipv4Bytes address_{};
    Ipv4Bytes home_{};  // where it is reached after a restart
    std::uint32_t killedPorts_ = 0;
    std::uint32_t commandsCarriedOut_ = 0;
    std::optional<TimePoint> rebootUntil_;
    std::optional<std::string> takenFirmware_;
    bool restartingAfterUpload_ = false;
    bool restartToCatchUp_ = false;

    TimePoint begun_ = std::chrono::steady_clock::now();
    bool firmwareChanged_ = false;
    std::uint32_t requestsToDrop_ = 0;
    std::deque<Ticket> tickets_;
    std::optional<RememberedAnswer> lastLogin_;
    std::optional<RememberedAnswer> lastCommand_;
};

}  // namespace quorvel

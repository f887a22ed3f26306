#include "simulator/virtual_device.h"

#include <algorithm>
#include <string_view>

#include "protocol/datagram.h"

namespace quorvel {
namespace {

// Tickets a device keeps at once; older ones lapse.
constexpr std::size_t kTicketsKept = 8;

// Copies what fits and leaves at least one terminating zero, as the firmware does.
template <std::size_t N>
void CopyText(std::string_view text, std::array<char, N>& field) {
    field.fill('\0');
    std::copy_n(text.begin(), std::min(text.size(), N - 1), field.begin());
}

}  // namespace

DeviceRecord MakeDeviceRecord(const DeviceConfig& config) {
    DeviceRecord record;
    CopyText(config.name, record.ServerName);
    CopyText(config.position, record.ServerPosition);
    record.PortCount = config.ports;
    record.MacAddress = config.mac;
    record.IpAddress = config.faults.recordIp.value_or(config.ip);
    CopyText(config.firmware, record.FirmwareVersion);
    record.PasswordSet = config.password.empty() ? 0 : 1;
    return record;
}

VirtualDevice::VirtualDevice(DeviceConfig config)
    : config_(std::move(config)),
      record_(MakeDeviceRecord(config_)),
      address_(config_.ip),
      home_(config_.ip),
      requestsToDrop_(config_.faults.dropFirst) {
    EncodeDeviceRecord(record_, recordWire_);
}

Ipv4Bytes VirtualDevice::Address() const {
    const std::lock_guard lock(*mutex_);
    return address_;
}

DeviceStatus VirtualDevice::Status(TimePoint now) const {
    const std::lock_guard lock(*mutex_);
    return {address_, killedPorts_, commandsCarriedOut_, rebootUntil_ && now < *rebootUntil_};
}

bool VirtualDevice::Restarting(TimePoint now) const {
    const std::lock_guard lock(*mutex_);
    return rebootUntil_ && now < *rebootUntil_;
}

bool VirtualDevice::ScheduledSilence(TimePoint now) const {
    const DeviceFaults& faults = config_.faults;
    if (faults.silentAfterMs == 0)
        return false;
    const TimePoint from = begun_ + std::chrono::milliseconds(faults.silentAfterMs);
    return now >= from &&
           (faults.silentForMs == 0 || now < from + std::chrono::milliseconds(faults.silentForMs));
}

bool VirtualDevice::TakesRequest(TimePoint now) {
    const DeviceFaults& faults = config_.faults;
    if (faults.silent || ScheduledSilence(now))
        return false;
    if (Restarting(now))
        return false;
    if (faults.changedFirmware && !firmwareChanged_ &&
        now >= begun_ + std::chrono::milliseconds(faults.firmwareChangeMs)) {
        firmwareChanged_ = true;
        CopyText(*faults.changedFirmware, record_.FirmwareVersion);
        EncodeDeviceRecord(record_, recordWire_);
    }
    CatchUpRestart();
    if (requestsToDrop_ > 0) {
        --requestsToDrop_;
        return false;
    }
    return true;
}

bool VirtualDevice::TakesUpload(TimePoint now) const {
    if (ScheduledSilence(now))
        return false;
    const std::lock_guard lock(*mutex_);
    return !(restartingAfterUpload_ && rebootUntil_ && now < *rebootUntil_);
}

Ticket VirtualDevice::IssueTicket() {
    const Nonce drawn = MakeNonce();
    Ticket ticket{};
    std::copy(drawn.begin(), drawn.end(), ticket.begin());
    if (tickets_.size() == kTicketsKept)
        tickets_.pop_front();
    tickets_.push_back(ticket);
    return ticket;
}

bool VirtualDevice::RedeemTicket(const Ticket& ticket) {
    const auto issued = std::find(tickets_.begin(), tickets_.end(), ticket);
    if (issued == tickets_.end())
        return false;
    tickets_.erase(issued);
    return true;
}

void VirtualDevice::ChangeAddress(const Ipv4Bytes& address) {
    {
        const std::lock_guard lock(*mutex_);
        address_ = address;
    }
    // A record_ip device keeps telling the address it was told to.
    if (!config_.faults.recordIp)
        SetRecordAddress(address);
}

void VirtualDevice::KillPorts(std::uint32_t mask) {
    const std::lock_guard lock(*mutex_);
    killedPorts_ = mask;
}

// A restart forgets everything held in memory: tickets, answers, and the
// address given since the last start.
void VirtualDevice::Reboot(TimePoint until) {
    {
        const std::lock_guard lock(*mutex_);
        rebootUntil_ = until;
        restartingAfterUpload_ = false;
        restartToCatchUp_ = true;
        address_ = home_;
    }
    CatchUpRestart();
}

void VirtualDevice::CatchUpRestart() {
    Ipv4Bytes home{};
    {
        const std::lock_guard lock(*mutex_);
        if (!restartToCatchUp_)
            return;
        restartToCatchUp_ = false;
        home = home_;
    }
    SetRecordAddress(config_.faults.recordIp.value_or(home));
    tickets_.clear();
    lastLogin_.reset();
    lastCommand_.reset();
}

void VirtualDevice::CountCommand() {
    const std::lock_guard lock(*mutex_);
    ++commandsCarriedOut_;
}

void VirtualDevice::TakeFirmware(const std::string& version, TimePoint now) {
    const DeviceFaults& faults = config_.faults;
    const std::lock_guard lock(*mutex_);
    if (!version.empty() && !faults.fallbackAfterUpload)
        takenFirmware_ = version;
    const bool restarts = faults.restartAfterUploadMs != 0 || faults.fallbackAfterUpload ||
                          faults.neverBackAfterUpload || faults.movedAfterUpload;
    if (!restarts)
        return;
    rebootUntil_ = faults.neverBackAfterUpload
                       ? TimePoint::max()
                       : now + std::chrono::milliseconds(faults.restartAfterUploadMs);
    restartingAfterUpload_ = true;
    restartToCatchUp_ = true;
    if (faults.movedAfterUpload)
        home_ = MovedAfterUploadAddress(config_.ip);
    address_ = home_;
}

void VirtualDevice::ApplyTakenFirmware() {
    std::optional<std::string> version;
    {
        const std::lock_guard lock(*mutex_);
        version.swap(takenFirmware_);
    }
    if (!version)
        return;
    CopyText(*version, record_.FirmwareVersion);
    EncodeDeviceRecord(record_, recordWire_);
}

const std::vector<std::uint8_t>* VirtualDevice::AnswerGivenTo(
    std::span<const std::uint8_t> request) const {
    for (const auto* remembered : {&lastLogin_, &lastCommand_}) {
        if (*remembered && std::equal(request.begin(), request.end(),
                                      (*remembered)->request.begin(), (*remembered)->request.end()))
            return &(*remembered)->answer;
    }
    return nullptr;
}

void VirtualDevice::SetRecordAddress(const Ipv4Bytes& address) {
    record_.IpAddress = address;
    EncodeDeviceRecord(record_, recordWire_);
}

}  // namespace quorvel

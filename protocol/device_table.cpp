#include "protocol/device_table.h"

#include <algorithm>
#include <cstdio>

namespace quorvel {
namespace {

constexpr std::size_t kMacTextLength = 17;

template <std::size_t N>
std::string FieldText(const std::array<char, N>& field) {
    // Fields are terminated on receipt; the bound keeps this safe regardless.
    const auto end = std::find(field.begin(), field.end(), '\0');
    return std::string(field.begin(), end);
}

// The value of one hexadecimal digit, as the list's own MAC texts hold them.
// Other characters, which never come from the list, give their code less 87,
// 55 or 48 by where they fall, wrapped to a byte.
std::uint8_t DigitValue(char c) {
    const auto code = static_cast<signed char>(c);
    if (code >= 'a')
        return static_cast<std::uint8_t>(code - 87);
    if (code >= 'A')
        return static_cast<std::uint8_t>(code - 55);
    return static_cast<std::uint8_t>(code - 48);
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

DeviceTable::DeviceTable(int capacity) : capacity_(std::clamp(capacity, 1, kCapacity)) {
    entries_.reserve(static_cast<std::size_t>(capacity_));
}

bool DeviceTable::GetDeviceInfo(int index, DeviceInfo& info) const {
    if (index < 0 || index >= GetDeviceCount())
        return false;
    const DeviceEntry& entry = entries_[static_cast<std::size_t>(index)];
    const DeviceRecord& record = entry.Record;
    info.name = FieldText(record.ServerName);
    info.position = FieldText(record.ServerPosition);
    info.ports = std::to_string(record.PortCount);
    info.ip = FormatIpv4(entry.HeardFrom);
    info.mac = record.MacAddress;
    info.version = FieldText(record.FirmwareVersion);
    info.password.assign(1, record.PasswordSet != 0 ? 'Y' : 'N');
    return true;
}

void DeviceTable::MarkStale(const Ipv4Bytes& address, bool broadcast, HeldDevices held) {
    if (broadcast)
        unkept_.clear();
    const bool keepHeld = held == HeldDevices::kKeep;
    for (DeviceEntry& entry : entries_) {
        const bool concerned = broadcast ? entry.FoundByBroadcast != 0 : entry.HeardFrom == address;
        if (!keepHeld && (concerned || broadcast))
            entry.Hold = DeviceHold::kNone;
        if (concerned) {
            entry.Silent = 1;
            if (entry.Hold == DeviceHold::kNone)
                entry.Alive = 0;
        }
        entry.Answered = 0;
    }
    ++revision_;
}

void DeviceTable::MarkStaleWhere(const std::function<bool(const Ipv4Bytes&)>& asked,
                                 HeldDevices held) {
    const bool keepHeld = held == HeldDevices::kKeep;
    for (DeviceEntry& entry : entries_) {
        const bool concerned = entry.FoundByBroadcast == 0 && asked(entry.HeardFrom);
        if (concerned) {
            if (!keepHeld)
                entry.Hold = DeviceHold::kNone;
            entry.Silent = 1;
            if (entry.Hold == DeviceHold::kNone)
                entry.Alive = 0;
        }
        entry.Answered = 0;
    }
    ++revision_;
}

bool DeviceTable::FoundByBroadcast(const MacBytes& mac) const {
    const auto entry = std::ranges::find_if(
        entries_, [&mac](const DeviceEntry& e) { return e.Record.MacAddress == mac; });
    return entry != entries_.end() && entry->FoundByBroadcast != 0;
}

void DeviceTable::UpsertDevice(const DeviceRecord& record, bool foundByBroadcast,
                               std::optional<Ipv4Bytes> heardFrom) {
    if (leftOut_ && leftOut_->contains(record.MacAddress))
        return;
    const auto match = std::find_if(entries_.begin(), entries_.end(), [&](const DeviceEntry& e) {
        return e.Record.MacAddress == record.MacAddress;
    });
    DeviceEntry updated{.Record = record,
                        .HeardFrom = heardFrom.value_or(record.IpAddress),
                        .FoundByBroadcast = foundByBroadcast ? 1u : 0u};
    if (match != entries_.end()) {
        updated.Replies = match->Replies + 1;
        *match = updated;
    } else if (GetDeviceCount() < capacity_) {
        // Room made by a unicast search's pruning: kept now, so not turned away.
        unkept_.erase(record.MacAddress);
        entries_.push_back(updated);
    } else {
        // Not in the list, so Snapshot() is the same: the revision stays.
        if (const auto heard = unkept_.find(record.MacAddress); heard != unkept_.end())
            heard->second = updated.HeardFrom;
        else if (unkept_.size() < kUnkeptMemory)
            unkept_.emplace(record.MacAddress, updated.HeardFrom);
        return;
    }
    ++revision_;
}

void DeviceTable::LeaveOut(const std::set<MacBytes>* macs) {
    leftOut_ = macs;
    if (!macs)
        return;
    std::erase_if(entries_, [&](const DeviceEntry& entry) {
        return macs->contains(entry.Record.MacAddress);
    });
    ++revision_;
}

void DeviceTable::PruneDevices() {
    std::erase_if(entries_, [](const DeviceEntry& entry) { return entry.Alive == 0; });
    ++revision_;
}

void DeviceTable::KeepStale() {
    for (DeviceEntry& entry : entries_)
        entry.Alive = 1;
    ++revision_;
}

bool DeviceTable::HoldDevice(const MacBytes& mac, DeviceHold hold) {
    const auto entry = std::ranges::find_if(
        entries_, [&mac](const DeviceEntry& e) { return e.Record.MacAddress == mac; });
    if (entry == entries_.end())
        return false;
    entry->Hold = hold;
    ++revision_;
    return true;
}

bool DeviceTable::NoteHeardElsewhere(const MacBytes& mac, std::string_view version,
                                     const Ipv4Bytes& address) {
    const auto entry = std::ranges::find_if(
        entries_, [&mac](const DeviceEntry& e) { return e.Record.MacAddress == mac; });
    if (entry == entries_.end())
        return false;
    auto& field = entry->Record.FirmwareVersion;
    field.fill('\0');
    std::copy_n(version.begin(), std::min(version.size(), field.size() - 1), field.begin());
    // Moved: its record names where it is now, as the reply heard did.
    if (entry->HeardFrom != address) {
        entry->HeardFrom = address;
        entry->Record.IpAddress = address;
    }
    entry->Alive = 1;
    entry->Answered = 1;
    entry->Silent = 0;
    entry->Hold = DeviceHold::kNone;
    ++entry->Replies;
    ++revision_;
    return true;
}

int DeviceTable::AnsweredCount() const {
    return static_cast<int>(std::ranges::count_if(
        entries_, [](const DeviceEntry& entry) { return entry.Answered != 0; }));
}

std::vector<UnkeptDevice> DeviceTable::UnkeptDevices() const {
    std::vector<UnkeptDevice> devices;
    devices.reserve(unkept_.size());
    for (const auto& [mac, address] : unkept_)
        devices.push_back({mac, address});
    return devices;
}

std::vector<DeviceSnapshot> DeviceTable::Snapshot() const {
    std::vector<DeviceSnapshot> snapshot;
    snapshot.reserve(entries_.size());
    for (const DeviceEntry& entry : entries_) {
        const DeviceRecord& record = entry.Record;
        snapshot.push_back({.mac = record.MacAddress,
                            .address = entry.HeardFrom,
                            .recordAddress = record.IpAddress,
                            .portCount = record.PortCount,
                            .passwordSet = record.PasswordSet != 0,
                            .name = FieldText(record.ServerName),
                            .position = FieldText(record.ServerPosition),
                            .version = FieldText(record.FirmwareVersion),
                            .foundByBroadcast = entry.FoundByBroadcast != 0,
                            .answered = entry.Answered != 0,
                            .silent = entry.Silent != 0,
                            .replies = entry.Replies,
                            .hold = entry.Hold});
    }
    return snapshot;
}

void DeviceTable::SetIpAddress(int index, const Ipv4Bytes& address) {
    if (index >= 0 && index < GetDeviceCount()) {
        DeviceEntry& entry = entries_[static_cast<std::size_t>(index)];
        entry.Record.IpAddress = address;
        entry.HeardFrom = address;
        ++revision_;
    }
}

std::string MacToText(const MacBytes& mac) {
    char text[kMacTextLength + 1];
    std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return text;
}

std::optional<MacBytes> TextToMac(std::string_view text) {
    if (text.size() < kMacTextLength)
        return std::nullopt;
    MacBytes mac{};
    for (std::size_t i = 0; i < mac.size(); ++i) {
        const auto high = DigitValue(text[3 * i]);
        const auto low = DigitValue(text[3 * i + 1]);
        mac[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return mac;
}

std::optional<MacBytes> ParseMacText(std::string_view text) {
    if (text.size() != kMacTextLength)
        return std::nullopt;
    const char separator = text[2];
    if (separator != '-' && separator != ':')
        return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool ok = i % 3 == 2 ? text[i] == separator : IsHexDigit(text[i]);
        if (!ok)
            return std::nullopt;
    }
    return TextToMac(text);
}

}  // namespace quorvel

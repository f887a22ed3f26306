#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/device_record.h"

namespace quorvel {

struct DeviceEntry {
    DeviceRecord Record;
    std::uint32_t FoundByBroadcast = 0;  // 1: last stored by a broadcast search
    std::uint32_t Alive = 1;             // 0 from MarkStale until a reply stores it again
    // 1 once a reply has stored it since the last search began, whichever
    // entries that search concerned: what a search under way has heard.
    std::uint32_t Answered = 1;
    // 1 from MarkStale of a search that concerned it until a reply stores it
    // again. KeepStale leaves it, so a front end can tell the devices a search
    // kept without hearing them from those it heard or did not ask.
    std::uint32_t Silent = 0;
    // Replies stored for this device since it entered the table: a front end
    // notes the time of each new one it sees.
    std::uint32_t Replies = 1;
};

// Display texts of one entry, as the device list shows them.
struct DeviceInfo {
    std::string name;
    std::string position;
    std::string ports;  // signed decimal
    std::string ip;     // dotted decimal
    MacBytes mac{};
    std::string version;
    std::string password;  // "Y" or "N"
};

// One entry as a front end formats it: typed values, and the texts as the
// device sent them (8-bit, up to their terminator, not yet decoded).
struct DeviceSnapshot {
    MacBytes mac{};
    Ipv4Bytes address{};
    int portCount = 0;
    bool passwordSet = false;
    std::string name;
    std::string position;
    std::string version;
    bool foundByBroadcast = false;
    bool answered = true;  // a reply stored it since the last search began
    bool silent = false;   // the last search that concerned it has not heard it
    std::uint32_t replies = 1;

    friend bool operator==(const DeviceSnapshot&, const DeviceSnapshot&) = default;
};

// Every device the client has heard of, in the order first stored, keyed by MAC.
class DeviceTable {
public:
    // The device list's fixed size: the front ends and the devices' protocol
    // both count on it, so a larger fleet is cut rather than the list grown.
    static constexpr int kCapacity = 1024;

    DeviceTable();

    int GetDeviceCount() const { return static_cast<int>(entries_.size()); }
    // False, writing nothing, when index is outside 0 to count - 1.
    bool GetDeviceInfo(int index, DeviceInfo& info) const;

    // Before a search: a broadcast search marks every entry it found by
    // broadcast; a unicast search marks every entry holding its address.
    // Either way no entry has answered the new search yet, and those it
    // concerns are silent until they do.
    // A broadcast search also forgets that the table overflowed: it asks
    // everyone again. A unicast search asks one address, so the list stays
    // as incomplete as it was.
    void MarkStale(const Ipv4Bytes& address, bool broadcast);
    // Stores a reply by MAC address; a new device is dropped when the table
    // is full, and Overflowed() says so from then on.
    void UpsertDevice(const DeviceRecord& record, bool foundByBroadcast);
    // True when a reply from a device not in the table was dropped for want
    // of room since the last broadcast search began: more devices answered
    // than the table holds.
    bool Overflowed() const { return overflowed_; }
    // After a search: drops the entries still marked, keeping the order of the rest.
    void PruneDevices();
    // After a search that was stopped: clears the marks and drops nobody.
    void KeepStale();

    // A copy of every entry, in table order.
    std::vector<DeviceSnapshot> Snapshot() const;

    // Entries a reply stored since the last search began.
    int AnsweredCount() const;
    // Changes whenever the table does: a cheap test of whether a new
    // Snapshot() would differ from the last one taken.
    std::uint64_t Revision() const { return revision_; }

    std::span<const DeviceEntry> Entries() const { return entries_; }
    // A confirmed change of address.
    void SetIpAddress(int index, const Ipv4Bytes& address);

private:
    std::vector<DeviceEntry> entries_;
    bool overflowed_ = false;
    std::uint64_t revision_ = 0;
};

// "00-1A-2B-3C-4D-5E"
std::string MacToText(const MacBytes& mac);

// Reads two hexadecimal digits per byte at positions 3i and 3i + 1, whatever
// separates them. Texts shorter than 17 characters give nothing.
std::optional<MacBytes> TextToMac(std::string_view text);

// Strict form for typed input: six pairs of hexadecimal digits, either case,
// joined by "-" or ":" throughout.
std::optional<MacBytes> ParseMacText(std::string_view text);

}  // namespace quorvel

#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/device_record.h"

namespace quorvel {

// Why the list keeps a device that a look-up by address does not hear: it
// took a firmware image and restarts, expected back; or it took one and the
// job that sent it ended without seeing it run the version expected.
enum class DeviceHold : std::uint8_t {
    kNone,
    kRestarting,
    kNotVerified,
};

// Whether a search keeps the held devices it does not hear (DeviceHold):
// only the look-up of devices expected back after a restart does. Any
// other search ends the holds of the devices it concerns, a broadcast one
// every hold, and tidies as it always does.
enum class HeldDevices : std::uint8_t {
    kRelease,
    kKeep,
};

struct DeviceEntry {
    DeviceRecord Record;
    // The address the last stored reply came from: where the device answers,
    // whatever its record says. Everything sent to the device goes here.
    Ipv4Bytes HeardFrom{};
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
    // Set by HoldDevice; a reply stored ends it, and so does a search that
    // concerns the entry, unless it keeps held devices.
    DeviceHold Hold = DeviceHold::kNone;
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
    Ipv4Bytes address{};        // where it answers from (DeviceEntry::HeardFrom)
    Ipv4Bytes recordAddress{};  // what its record says; another address is a misconfiguration
    int portCount = 0;
    bool passwordSet = false;
    std::string name;
    std::string position;
    std::string version;
    bool foundByBroadcast = false;
    bool answered = true;  // a reply stored it since the last search began
    bool silent = false;   // the last search that concerned it has not heard it
    std::uint32_t replies = 1;
    DeviceHold hold = DeviceHold::kNone;

    friend bool operator==(const DeviceSnapshot&, const DeviceSnapshot&) = default;
};

// A device that answered when the table was full: what its reply named.
struct UnkeptDevice {
    MacBytes mac{};
    Ipv4Bytes address{};

    friend bool operator==(const UnkeptDevice&, const UnkeptDevice&) = default;
};

// Every device the client has heard of, in the order first stored, keyed by MAC.
class DeviceTable {
public:
    // The device list's fixed size: the front ends and the devices' protocol
    // both count on it, so a larger fleet is cut rather than the list grown.
    static constexpr int kCapacity = 1024;
    // How many distinct devices turned away for want of room the table
    // remembers at most, so that a network of any size cannot grow it
    // without bound; those heard beyond it are not counted.
    static constexpr std::size_t kUnkeptMemory = 65536;

    // capacity: kCapacity; a smaller one serves tests of a full list.
    explicit DeviceTable(int capacity = kCapacity);

    int Capacity() const { return capacity_; }

    int GetDeviceCount() const { return static_cast<int>(entries_.size()); }
    // False, writing nothing, when index is outside 0 to count - 1.
    bool GetDeviceInfo(int index, DeviceInfo& info) const;

    // Before a search: a broadcast search marks every entry it found by
    // broadcast; a unicast search marks every entry heard from its address.
    // Either way no entry has answered the new search yet, and those it
    // concerns are silent until they do.
    // A broadcast search also forgets that the table overflowed: it asks
    // everyone again. A unicast search asks one address, so the list stays
    // as incomplete as it was.
    // Held devices (HoldDevice): a search that keeps them marks them silent
    // but not stale, so that PruneDevices leaves them, still held; any
    // other search ends their holds as it marks them (a broadcast search
    // ends every hold) and prunes them as any device.
    void MarkStale(const Ipv4Bytes& address, bool broadcast,
                   HeldDevices held = HeldDevices::kRelease);
    // MarkStale for a search of many addresses: the entries heard from an
    // address for which asked is true, except those found by broadcast, are
    // concerned.
    void MarkStaleWhere(const std::function<bool(const Ipv4Bytes&)>& asked,
                        HeldDevices held = HeldDevices::kRelease);
    // Whether the entry of this MAC address was last stored by a broadcast
    // search; false when the table does not hold it.
    bool FoundByBroadcast(const MacBytes& mac) const;
    // Stores a reply by MAC address, heard from the given address (by
    // default the one the record names); a new device is dropped when the
    // table is full, and Overflowed() says so from then on. A reply from a
    // MAC address left out (LeaveOut) is ignored: it takes no slot and
    // counts for nothing.
    void UpsertDevice(const DeviceRecord& record, bool foundByBroadcast,
                      std::optional<Ipv4Bytes> heardFrom = std::nullopt);
    // True when a reply from a device not in the table was dropped for want
    // of room since the last broadcast search began: more devices answered
    // than the table holds.
    bool Overflowed() const { return !unkept_.empty(); }
    // How many distinct devices were dropped so since then (at most
    // kUnkeptMemory), and which, by MAC address.
    int UnkeptCount() const { return static_cast<int>(unkept_.size()); }
    std::vector<UnkeptDevice> UnkeptDevices() const;
    // The MAC addresses whose replies UpsertDevice ignores from now on; the
    // entries that hold them are dropped at once, so that a search in parts
    // gives every slot to the devices not yet heard. nullptr: none. The set
    // must outlive its use; the caller clears it.
    void LeaveOut(const std::set<MacBytes>* macs);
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
    // A confirmed change of address: the device answers there from now on.
    void SetIpAddress(int index, const Ipv4Bytes& address);
    // Keeps the device with this MAC address through look-ups that keep
    // held devices, for the reason given (kNone ends a hold). False when
    // the table does not hold it.
    bool HoldDevice(const MacBytes& mac, DeviceHold hold);
    // What another client heard from the device with this MAC address (a
    // job's own search for it): the version it reports (8-bit, cut to the
    // record's 7 characters) and the address it answered from. Stored as a
    // reply would store them: the device is heard and no longer silent, and
    // a hold ends; its other fields stay. False when the table does not hold it.
    bool NoteHeardElsewhere(const MacBytes& mac, std::string_view version,
                            const Ipv4Bytes& address);

private:
    std::vector<DeviceEntry> entries_;
    int capacity_;
    // MAC address to the address its last reply named.
    std::map<MacBytes, Ipv4Bytes> unkept_;
    const std::set<MacBytes>* leftOut_ = nullptr;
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

#pragma once

// The fleet's state from one search to the next, and what changed between
// them: the watch command prints it, the exporter and the window read it.

#include <chrono>
#include <cstddef>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/watched_device.h"
#include "protocol/device_table.h"
#include "protocol/ipv4.h"
#include "protocol/result_code.h"

namespace quorvel {

class ProtocolClient;
struct SearchRounds;

// A vanished device is forgotten this long after it was last seen, so that
// a week's absence is still told when it comes back, and MAC addresses that
// pass through a network do not pile up.
inline constexpr std::chrono::hours kForgetVanishedAfter{24 * 7};
// How many devices the watch knows at most: as many as one search in rounds
// can hear (64 lists of 1024). Beyond it the devices missed longest are
// forgotten first, so a network that shows ever new MAC addresses cannot
// grow the watch without end.
inline constexpr std::size_t kMostWatchedDevices = 65536;

enum class WatchEventKind {
    kAppeared,
    kVanished,
    kCameBack,
    kFirmwareChanged,
    kAddressChanged,
    kNameChanged,
    kPositionChanged,
    kAddressShared,
    kListFull,
    kNetworkAway,
    kNetworkBack,
};

// One thing that changed, as of the search that showed it.
struct WatchEvent {
    WatchEventKind kind = WatchEventKind::kAppeared;
    // The end of that search.
    WallTime time{};
    // The device's, for the events of one device: as it was last heard, with
    // its name as the device sent it (8-bit).
    MacBytes mac{};
    std::string name;
    Ipv4Bytes address{};
    // kAppeared: heard by the watch's first search, which finds every device.
    bool firstSearch = false;
    // kVanished, kCameBack: the end of the last search that heard it.
    WallTime lastSeen{};
    // kFirmwareChanged, kNameChanged, kPositionChanged: the device's texts
    // (8-bit); kAddressChanged: dotted decimal.
    std::string oldValue;
    std::string newValue;
    // kAddressShared: every device that answers there, in the order known.
    std::vector<MacBytes> sharers;
    // kListFull: devices the lists held, and how many more answered.
    int kept = 0;
    int more = 0;
    // kNetworkAway: why.
    std::string reason;

    friend bool operator==(const WatchEvent&, const WatchEvent&) = default;
};

// The event's name in its JSON form: "appeared", "vanished", "came_back",
// "firmware_changed", "address_changed", "name_changed", "position_changed",
// "address_shared", "list_full", "network_away", "network_back".
std::string_view WatchEventName(WatchEventKind kind);

// The event for the operator, in English, device texts made safe for a
// terminal: "02-51-0D-00-00-0C (Lab 1, 10.0.0.7) changed firmware from 2.1
// to 2.2".
std::string WatchEventMessage(const WatchEvent& event);

// The event as one line of JSON (no line end): "time" (UTC, ISO 8601),
// "event", "mac", "name", "ip" (null for events of no one device), then
// what the event has: "old" and "new", "first_search", "last_seen",
// "sharers", "kept" and "more", "reason". Device texts as UTF-8, each byte
// taken as Latin-1.
std::string WatchEventJson(const WatchEvent& event);

// A search as the watch reads it: a search that failed, or whose every
// request failed to leave this host (client.LastSendError()), finds the
// network away, with the reason.
struct WatchedRound {
    WatchedSearch search;
    std::string networkReason;
};
WatchedRound ReadWatchedRound(DevResult result, const SearchRounds& found,
                              const ProtocolClient& client, std::chrono::duration<double> duration);

// Keeps a WatchedFleet from one search to the next.
class FleetWatch {
public:
    // One search, ended at now. From how it takes result, duration, listFull
    // and unlisted; it keeps the count of errors itself. heard: every device
    // the search heard; unlisted: those that answered with no room in any
    // list, which count as heard but are not updated.
    //
    // A device not heard by kVanishAfterMisses successful searches in a row
    // has vanished; a search that failed (the network is away) or was
    // stopped counts no misses, since it cannot tell who is gone. Each
    // sharing of an address and a full list is told once, until it ends.
    // Returns the events, in the order: network back, devices in the order
    // heard (appeared, came back, changes), vanished devices, shared
    // addresses by address, full list; or network away alone.
    std::vector<WatchEvent> Observe(const WatchedSearch& how, std::span<const DeviceSnapshot> heard,
                                    WallTime now, std::span<const UnkeptDevice> unlisted = {},
                                    std::string_view networkReason = {});

    const WatchedFleet& Fleet() const { return fleet_; }
    // The network was away at the last search.
    bool NetworkAway() const { return networkAway_; }

private:
    void Forget(WallTime now);
    void Reindex();

    WatchedFleet fleet_;
    std::map<MacBytes, std::size_t> index_;
    // Addresses told as shared, with their sharers, while they stay so.
    std::map<Ipv4Bytes, std::set<MacBytes>> shared_;
    bool searched_ = false;
    bool networkAway_ = false;
    bool listFullTold_ = false;
};

}  // namespace quorvel

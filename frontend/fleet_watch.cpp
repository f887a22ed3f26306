#include "frontend/fleet_watch.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "frontend/device_text.h"
#include "frontend/fleet_device.h"
#include "frontend/fleet_search.h"
#include "frontend/operator_messages.h"
#include "frontend/translation.h"
#include "protocol/protocol_client.h"

namespace quorvel {
namespace {

WatchEvent Event(WatchEventKind kind, WallTime now) {
    WatchEvent event;
    event.kind = kind;
    event.time = now;
    return event;
}

WatchEvent DeviceEvent(WatchEventKind kind, const DeviceSnapshot& device, WallTime now) {
    WatchEvent event = Event(kind, now);
    event.mac = device.mac;
    event.name = device.name;
    event.address = device.address;
    return event;
}

WatchEvent Change(WatchEventKind kind, const DeviceSnapshot& device, WallTime now,
                  std::string oldValue, std::string newValue) {
    WatchEvent event = DeviceEvent(kind, device, now);
    event.oldValue = std::move(oldValue);
    event.newValue = std::move(newValue);
    return event;
}

// "02-51-0D-00-00-0C (Lab 1, 10.0.0.7)": the device as the operator finds it.
std::string DeviceText(const WatchEvent& event) {
    return Fill("%1 (%2, %3)",
                {MacToText(event.mac), TerminalSafeText(event.name), FormatIpv4(event.address)});
}

}  // namespace

std::string_view WatchEventName(WatchEventKind kind) {
    switch (kind) {
        case WatchEventKind::kAppeared:
            return "appeared";
        case WatchEventKind::kVanished:
            return "vanished";
        case WatchEventKind::kCameBack:
            return "came_back";
        case WatchEventKind::kFirmwareChanged:
            return "firmware_changed";
        case WatchEventKind::kAddressChanged:
            return "address_changed";
        case WatchEventKind::kNameChanged:
            return "name_changed";
        case WatchEventKind::kPositionChanged:
            return "position_changed";
        case WatchEventKind::kAddressShared:
            return "address_shared";
        case WatchEventKind::kListFull:
            return "list_full";
        case WatchEventKind::kNetworkAway:
            return "network_away";
        case WatchEventKind::kNetworkBack:
            return "network_back";
    }
    return "unknown";
}

std::string WatchEventMessage(const WatchEvent& event) {
    const std::string device = DeviceText(event);
    const auto quoted = [](const std::string& text) {
        return "\"" + TerminalSafeText(text) + "\"";
    };
    switch (event.kind) {
        case WatchEventKind::kAppeared:
            return Fill(event.firstSearch
                            ? Tr("OperatorMessages", "%1 appeared (first search), firmware %2")
                            : Tr("OperatorMessages", "%1 appeared, firmware %2"),
                        {device, TerminalSafeText(event.newValue)});
        case WatchEventKind::kVanished:
            return Fill(
                Tr("OperatorMessages",
                   "%1 vanished: not heard by %2 searches in a row, last seen %3"),
                {device, std::to_string(kVanishAfterMisses), ReportTimeText(event.lastSeen)});
        case WatchEventKind::kCameBack:
            return Fill(Tr("OperatorMessages", "%1 came back, last seen %2"),
                        {device, ReportTimeText(event.lastSeen)});
        case WatchEventKind::kFirmwareChanged:
            return Fill(Tr("OperatorMessages", "%1 changed firmware from %2 to %3"),
                        {device, quoted(event.oldValue), quoted(event.newValue)});
        case WatchEventKind::kAddressChanged:
            return Fill(Tr("OperatorMessages", "%1 changed address from %2 to %3"),
                        {device, event.oldValue, event.newValue});
        case WatchEventKind::kNameChanged:
            return Fill(Tr("OperatorMessages", "%1 changed name from %2 to %3"),
                        {device, quoted(event.oldValue), quoted(event.newValue)});
        case WatchEventKind::kPositionChanged:
            return Fill(Tr("OperatorMessages", "%1 changed position from %2 to %3"),
                        {device, quoted(event.oldValue), quoted(event.newValue)});
        case WatchEventKind::kAddressShared:
            return SharedAddressMessage(event.address, event.sharers);
        case WatchEventKind::kListFull:
            return ListFullMessage(event.kept, event.more);
        case WatchEventKind::kNetworkAway:
            return Fill(Tr("OperatorMessages",
                           "The network went away (%1): no device counts as missed until it is "
                           "back"),
                        {event.reason});
        case WatchEventKind::kNetworkBack:
            return Tr("OperatorMessages", "The network is back");
    }
    return {};
}

std::string WatchEventJson(const WatchEvent& event) {
    using Json = nlohmann::ordered_json;
    const bool ofDevice =
        event.kind != WatchEventKind::kAddressShared && event.kind != WatchEventKind::kListFull &&
        event.kind != WatchEventKind::kNetworkAway && event.kind != WatchEventKind::kNetworkBack;
    Json json{{"time", ReportTimeText(event.time)}, {"event", WatchEventName(event.kind)}};
    json["mac"] = ofDevice ? Json(MacToText(event.mac)) : Json();
    json["name"] = ofDevice ? Json(Latin1ToUtf8(event.name)) : Json();
    json["ip"] = ofDevice || event.kind == WatchEventKind::kAddressShared
                     ? Json(FormatIpv4(event.address))
                     : Json();
    switch (event.kind) {
        case WatchEventKind::kAppeared:
            json["first_search"] = event.firstSearch;
            json["new"] = Latin1ToUtf8(event.newValue);
            break;
        case WatchEventKind::kVanished:
        case WatchEventKind::kCameBack:
            json["last_seen"] = ReportTimeText(event.lastSeen);
            break;
        case WatchEventKind::kFirmwareChanged:
        case WatchEventKind::kAddressChanged:
        case WatchEventKind::kNameChanged:
        case WatchEventKind::kPositionChanged:
            json["old"] = Latin1ToUtf8(event.oldValue);
            json["new"] = Latin1ToUtf8(event.newValue);
            break;
        case WatchEventKind::kAddressShared: {
            auto sharers = Json::array();
            for (const MacBytes& mac : event.sharers)
                sharers.push_back(MacToText(mac));
            json["sharers"] = std::move(sharers);
            break;
        }
        case WatchEventKind::kListFull:
            json["kept"] = event.kept;
            json["more"] = event.more;
            break;
        case WatchEventKind::kNetworkAway:
            json["reason"] = event.reason;
            break;
        case WatchEventKind::kNetworkBack:
            break;
    }
    return json.dump();
}

WatchedRound ReadWatchedRound(DevResult result, const SearchRounds& found,
                              const ProtocolClient& client,
                              std::chrono::duration<double> duration) {
    WatchedRound round;
    round.search.result = result;
    round.search.duration = duration;
    round.search.listFull = !found.unlisted.empty();
    round.search.unlisted = static_cast<int>(found.unlisted.size());
    if (result == DEV_SOCKET_ERROR) {
        round.networkReason = client.LastSocketError();
    } else if (result == DEV_OK && client.LastSendError()) {
        // Nothing left this host: silence says nothing of the devices.
        round.search.result = DEV_SOCKET_ERROR;
        round.networkReason =
            Fill(Tr("OperatorMessages", "sending failed: %1"), {client.LastSendError().message()});
    } else if (result != DEV_OK && result != DEV_STOPPED) {
        round.networkReason = DevResultName(result);
    }
    return round;
}

std::vector<WatchEvent> FleetWatch::Observe(const WatchedSearch& how,
                                            std::span<const DeviceSnapshot> heard, WallTime now,
                                            std::span<const UnkeptDevice> unlisted,
                                            std::string_view networkReason) {
    std::vector<WatchEvent> events;
    WatchedSearch& search = fleet_.search;
    search.done = true;
    search.endedAt = now;
    search.duration = how.duration;
    search.result = how.result;
    if (how.result != DEV_OK && how.result != DEV_STOPPED) {
        ++search.errors;
        if (!networkAway_) {
            networkAway_ = true;
            WatchEvent away = Event(WatchEventKind::kNetworkAway, now);
            away.reason = networkReason.empty() ? std::string(DevResultName(how.result))
                                                : std::string(networkReason);
            events.push_back(std::move(away));
        }
        return events;
    }
    if (networkAway_) {
        networkAway_ = false;
        events.push_back(Event(WatchEventKind::kNetworkBack, now));
    }
    search.listFull = how.listFull;
    search.unlisted = how.unlisted;

    // More than one search in rounds can hear is not taken in.
    if (heard.size() > kMostWatchedDevices)
        heard = heard.first(kMostWatchedDevices);
    const bool firstSearch = !searched_;
    searched_ = true;
    std::set<MacBytes> answered;
    for (const DeviceSnapshot& device : heard) {
        if (!answered.insert(device.mac).second)
            continue;
        const auto known = index_.find(device.mac);
        if (known == index_.end()) {
            index_.emplace(device.mac, fleet_.devices.size());
            fleet_.devices.push_back({.device = device, .firstSeen = now, .lastSeen = now});
            WatchEvent appeared = DeviceEvent(WatchEventKind::kAppeared, device, now);
            appeared.firstSearch = firstSearch;
            appeared.newValue = device.version;
            events.push_back(std::move(appeared));
            continue;
        }
        WatchedDevice& watched = fleet_.devices[known->second];
        const DeviceSnapshot before = watched.device;
        if (watched.vanished) {
            WatchEvent back = DeviceEvent(WatchEventKind::kCameBack, device, now);
            back.lastSeen = watched.lastSeen;
            events.push_back(std::move(back));
        }
        if (before.version != device.version)
            events.push_back(Change(WatchEventKind::kFirmwareChanged, device, now, before.version,
                                    device.version));
        if (before.address != device.address)
            events.push_back(Change(WatchEventKind::kAddressChanged, device, now,
                                    FormatIpv4(before.address), FormatIpv4(device.address)));
        if (before.name != device.name)
            events.push_back(
                Change(WatchEventKind::kNameChanged, device, now, before.name, device.name));
        if (before.position != device.position)
            events.push_back(Change(WatchEventKind::kPositionChanged, device, now, before.position,
                                    device.position));
        watched.device = device;
        watched.lastSeen = now;
        watched.misses = 0;
        watched.vanished = false;
    }
    for (const UnkeptDevice& device : unlisted)
        answered.insert(device.mac);

    // A stopped search did not run its time: silence in it proves nothing.
    if (how.result == DEV_OK) {
        for (WatchedDevice& watched : fleet_.devices) {
            if (answered.contains(watched.device.mac))
                continue;
            if (watched.misses < kVanishAfterMisses) {
                ++watched.misses;
                if (watched.misses == kVanishAfterMisses) {
                    watched.vanished = true;
                    WatchEvent gone = DeviceEvent(WatchEventKind::kVanished, watched.device, now);
                    gone.lastSeen = watched.lastSeen;
                    events.push_back(std::move(gone));
                }
            } else {
                ++watched.misses;
            }
        }
    }

    // Sharing among the devices not vanished, each told when it begins or a
    // device joins it. By a map, not SharedAddresses: a network may show
    // tens of thousands of devices, many at one address.
    std::map<Ipv4Bytes, std::vector<MacBytes>> byAddress;
    for (const WatchedDevice& watched : fleet_.devices) {
        if (!watched.vanished)
            byAddress[watched.device.address].push_back(watched.device.mac);
    }
    std::map<Ipv4Bytes, std::set<MacBytes>> shared;
    for (auto& [address, macs] : byAddress) {
        if (macs.size() < 2)
            continue;
        std::set<MacBytes>& sharers = shared[address];
        sharers.insert(macs.begin(), macs.end());
        const auto told = shared_.find(address);
        if (told == shared_.end() || !std::ranges::includes(told->second, sharers)) {
            WatchEvent event = Event(WatchEventKind::kAddressShared, now);
            event.address = address;
            event.sharers = std::move(macs);
            events.push_back(std::move(event));
        }
    }
    shared_ = std::move(shared);

    if (how.listFull && !listFullTold_) {
        WatchEvent full = Event(WatchEventKind::kListFull, now);
        full.kept = static_cast<int>(heard.size());
        full.more = how.unlisted;
        events.push_back(std::move(full));
    }
    listFullTold_ = how.listFull;

    Forget(now);
    return events;
}

void FleetWatch::Forget(WallTime now) {
    std::vector<WatchedDevice>& devices = fleet_.devices;
    const std::size_t before = devices.size();
    std::erase_if(devices, [&](const WatchedDevice& watched) {
        return watched.vanished && now - watched.lastSeen >= kForgetVanishedAfter;
    });
    if (devices.size() > kMostWatchedDevices) {
        // The devices missed longest go first; among equals, the ones known
        // last.
        std::vector<std::size_t> order(devices.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        const auto excess = static_cast<std::ptrdiff_t>(devices.size() - kMostWatchedDevices);
        std::ranges::nth_element(order, order.begin() + excess, [&](std::size_t a, std::size_t b) {
            if (devices[a].lastSeen != devices[b].lastSeen)
                return devices[a].lastSeen < devices[b].lastSeen;
            return a > b;
        });
        std::vector<bool> forget(devices.size(), false);
        for (auto it = order.begin(); it != order.begin() + excess; ++it)
            forget[*it] = true;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < devices.size(); ++i) {
            if (!forget[i])
                devices[kept++] = std::move(devices[i]);
        }
        devices.resize(kept);
    }
    if (devices.size() != before)
        Reindex();
}

void FleetWatch::Reindex() {
    index_.clear();
    for (std::size_t i = 0; i < fleet_.devices.size(); ++i)
        index_.emplace(fleet_.devices[i].device.mac, i);
}

}  // namespace quorvel

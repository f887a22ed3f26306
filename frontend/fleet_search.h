#pragma once

// A broadcast search that hears every device that answers, however many:
// the device list holds DeviceTable::kCapacity devices, so a larger fleet is
// searched in parts the list can hold.

#include <functional>
#include <stop_token>
#include <string>
#include <system_error>
#include <vector>

#include "frontend/address_range.h"
#include "protocol/device_table.h"
#include "protocol/protocol_client.h"
#include "protocol/result_code.h"

namespace quorvel {

// How many searches a search in parts runs at most unless told otherwise:
// 64 lists of 1024 are as many devices as a table remembers turning away.
inline constexpr int kMostSearchRounds = 64;

struct SearchRounds {
    // Every device heard, each once, in the order first heard: the
    // entries of each round's list that answered it.
    std::vector<DeviceSnapshot> devices;
    // Devices that answered the last round but had no room in its list
    // (the rounds ran out, or a round found nobody new): never listed.
    std::vector<UnkeptDevice> unlisted;
    int rounds = 0;
    // How many devices a round's list held.
    int listCapacity = DeviceTable::kCapacity;
    // The search of address ranges (SearchFleet), when any were given: how
    // far it came, and why its requests could not leave when none could.
    AddressSearchProgress rangeSearch;
    std::error_code rangeSendError;
};

// Broadcast searches of seconds each: the first as SearchAllDevices; while
// more devices answered a round than its list held, the next round leaves
// out every device heard so far (SearchOtherDevices), so those not yet
// heard take the slots. Ends when a round's list was not full, a round
// heard nobody new, or mostRounds (at least 1) have run. notice gets what
// the operator should know while it goes on. DEV_OK; DEV_STOPPED with the
// devices heard until then; DEV_SOCKET_ERROR. The client's table holds the
// last round's list afterwards.
DevResult SearchInRounds(ProtocolClient& client, int seconds, int mostRounds, SearchRounds& found,
                         const std::function<void(const std::string&)>& notice = {},
                         const IdleCallback& idle = {}, const std::stop_token& stop = {});

}  // namespace quorvel

namespace quorvel {

// What SearchFleet searches: the broadcast domain in rounds, and address ranges.
struct FleetSearchSettings {
    // The broadcast search (SearchInRounds); false: the ranges alone.
    bool broadcast = true;
    int seconds = kSearchSeconds;
    int mostRounds = kMostSearchRounds;
    // Asked by unicast after the broadcast search, in one paced exchange
    // (ProtocolClient::SearchAddresses). RangeHosts must take them: ranges
    // it refuses are not searched, and notice says why.
    std::vector<AddressRange> ranges;
    int requestsPerSecond = kAddressRequestsPerSecond;
};

// What a search reports while it runs.
struct FleetSearchHooks {
    // What the operator should know while it goes on (SearchInRounds).
    std::function<void(const std::string&)> notice{};
    // Called on every pass of the broadcast search's wait.
    IdleCallback idle{};
    // Each request of the range search sent, each address answering.
    AddressSearchObserver rangeProgress{};
};

// SearchInRounds, then the ranges: one list of every device heard, each
// once (by MAC address), the broadcast's devices first, then those only the
// ranges found; a device of a full list that answered either is unlisted.
// DEV_OK; DEV_STOPPED with the devices heard until then; DEV_SOCKET_ERROR.
// Afterwards the client's table holds the last round's list and what the
// ranges found beside it.
DevResult SearchFleet(ProtocolClient& client, const FleetSearchSettings& settings,
                      SearchRounds& found, const FleetSearchHooks& hooks = {},
                      const std::stop_token& stop = {});

}  // namespace quorvel

#pragma once

// What a watch over the fleet knows between searches: each device with the
// times it was seen, and how the last search went. The watch command, the
// exporter, the metrics file and the window's repeated search all read it.

#include <chrono>
#include <cstdint>
#include <vector>

#include "protocol/device_table.h"
#include "protocol/result_code.h"

namespace quorvel {

using WallTime = std::chrono::system_clock::time_point;

// How many searches in a row may miss a device before it counts as vanished:
// one lost reply, or a device busy for a moment, is not a vanished device.
inline constexpr int kVanishAfterMisses = 3;

// One device as the watch knows it.
struct WatchedDevice {
    // As the last search that heard it stored it.
    DeviceSnapshot device;
    WallTime firstSeen{};
    // The end of the last search that heard it.
    WallTime lastSeen{};
    // Searches in a row since then that did not hear it; 0: the last one did.
    int misses = 0;
    // Missed kVanishAfterMisses times in a row, until heard again.
    bool vanished = false;

    bool Up() const { return misses == 0; }
};

// How the last search went.
struct WatchedSearch {
    // False until a search has ended.
    bool done = false;
    WallTime endedAt{};
    std::chrono::duration<double> duration{};
    // DEV_OK, or why it failed (DEV_SOCKET_ERROR: the network is unusable).
    DevResult result = DEV_OK;
    // Searches that failed since the watch began.
    std::uint64_t errors = 0;
    // More devices answered than the list holds, and how many were not listed.
    bool listFull = false;
    int unlisted = 0;
};

// Every device the watch knows, in the order first seen, and the last search.
struct WatchedFleet {
    std::vector<WatchedDevice> devices;
    WatchedSearch search;
};

}  // namespace quorvel

#pragma once

// What watch and the exporter share: a search of the LAN (and of any
// ranges) at once, then one every interval, each read by one FleetWatch.

#include <functional>
#include <iosfwd>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "frontend/address_range.h"
#include "frontend/fleet_search.h"
#include "frontend/fleet_watch.h"
#include "protocol/protocol_client.h"

namespace CLI {
class App;
}

namespace quorvel {

// The longest interval: a day between searches is still a watch.
inline constexpr int kLongestIntervalSeconds = 86400;

struct IntervalSearchOptions {
    int intervalSeconds = 60;
    int seconds = kSearchSeconds;
    int rounds = kMostSearchRounds;
    std::vector<AddressRange> ranges{};
    int requestsPerSecond = kAddressRequestsPerSecond;

    // --interval SECONDS, --seconds, --rounds, --range and --rate.
    void AddTo(CLI::App& subcommand);
    // False, saying why on err, when the searches would ask no device: a
    // search of no seconds sends no broadcast, and with no range either
    // every device would vanish.
    bool AsksAnyDevice(std::ostream& err) const;
};

// Called after each search with the events it gave and the watch that
// keeps the fleet; false ends the searches.
using SearchRoundHandler =
    std::function<bool(std::span<const WatchEvent> events, const FleetWatch& watch)>;

// Searches at once, then every interval from the start of the last search
// (at once again after one that took longer), until stop: a stopped search
// ends it and is not handed on, as it cannot tell who is gone; so does a
// handler that returns false. A range
// search is announced on err before the first. Waiting between searches
// costs nothing: it blocks until the deadline or the stop.
void SearchOnInterval(ProtocolClient& client, const IntervalSearchOptions& options,
                      std::ostream& err, const SearchRoundHandler& onRound,
                      const std::stop_token& stop);

}  // namespace quorvel

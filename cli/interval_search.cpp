#include "cli/interval_search.h"

#include <CLI/CLI.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>

#include "cli/search_options.h"

namespace quorvel {

void IntervalSearchOptions::AddTo(CLI::App& subcommand) {
    subcommand
        .add_option("--interval", intervalSeconds,
                    "Seconds from the start of one search to the start of the next")
        ->check(CLI::Range(1, kLongestIntervalSeconds))
        ->type_name("SECONDS")
        ->capture_default_str();
    AddSearchSecondsOption(subcommand, seconds, "How long each search waits for answers");
    AddSearchRoundsOption(subcommand, rounds);
    AddRangeOptions(subcommand, ranges, requestsPerSecond);
}

bool IntervalSearchOptions::AsksAnyDevice(std::ostream& err) const {
    if (seconds > 0 || !ranges.empty())
        return true;
    err << "--seconds 0 asks no device without --range: give 1 second or more\n";
    return false;
}

void SearchOnInterval(ProtocolClient& client, const IntervalSearchOptions& options,
                      std::ostream& err, const SearchRoundHandler& onRound,
                      const std::stop_token& stop) {
    const FleetSearchSettings settings{.seconds = options.seconds,
                                       .mostRounds = options.rounds,
                                       .ranges = options.ranges,
                                       .requestsPerSecond = options.requestsPerSecond};
    // What a range search asks is said once, not at every search.
    FleetSearchHooks hooks;
    TellRangeSearchOnce(hooks, options.ranges, options.requestsPerSecond,
                        [&err](const std::string& text) { err << text << std::endl; });
    FleetWatch watch;
    std::mutex mutex;
    std::condition_variable_any wake;
    while (!stop.stop_requested()) {
        const auto started = std::chrono::steady_clock::now();
        SearchRounds found;
        const DevResult result = SearchFleet(client, settings, found, hooks, stop);
        if (result == DEV_STOPPED)
            break;
        const WatchedRound round =
            ReadWatchedRound(result, found, client, std::chrono::steady_clock::now() - started);
        const std::vector<WatchEvent> events =
            watch.Observe(round.search, found.devices, std::chrono::system_clock::now(),
                          found.unlisted, round.networkReason);
        if (!onRound(events, watch))
            break;
        std::unique_lock lock(mutex);
        wake.wait_until(lock, stop, started + std::chrono::seconds(options.intervalSeconds),
                        [] { return false; });
    }
}

}  // namespace quorvel

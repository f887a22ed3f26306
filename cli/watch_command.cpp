#include <CLI/CLI.hpp>
#include <ostream>
#include <span>

#include "cli/command_list.h"
#include "cli/exit_status.h"
#include "cli/global_options.h"
#include "cli/interval_search.h"
#include "frontend/fleet_device.h"
#include "frontend/fleet_watch.h"

namespace quorvel {
namespace {

// Broadcast searches on an interval, telling each change among the devices.
class WatchCommand final : public Command {
public:
    std::string Name() const override { return "watch"; }
    std::string Description() const override {
        return "Search the LAN on an interval and tell what changed among the devices";
    }

    std::string Footer() const override {
        return R"help(Searches by broadcast on every network card, as search does, every
--interval seconds (counted from the start of one search to the next), and
prints one line per change, led by the UTC time, until SIGINT (Ctrl-C) or
SIGTERM ends it: that is its normal end, with exit status 0. A search that
takes longer than the interval is followed by the next at once.

With --range, each search also asks every address of the ranges by unicast,
at --rate requests a second, as search --range does (stderr says so before
the first).

What it tells:
  appeared          a device not heard before; the first search tells every
                    device it hears so ("appeared (first search)")
  vanished          not heard by 3 searches in a row (one lost answer is not
                    a vanished device)
  came back         a vanished device heard again
  changed firmware, address, name or position, with the old and new values
  address shared    an address that more than one device answers at, once
                    until it is no longer shared
  list full         more devices answered than the lists hold, once until
                    a search is not full
  network away      the search failed, or nothing could be sent; while it is
                    away no device counts as missed, since silence then says
                    nothing of them. "The network is back" when a search works
                    again. Neither ends the watch.

--json prints one JSON object per line instead: "time", "event",
"mac", "name", "ip", and "old"/"new", "first_search", "last_seen",
"sharers", "kept"/"more" or "reason" as the event has them.

A vanished device is forgotten a week after it was last seen, and at most
65536 devices are known (those missed longest are forgotten first).

Exit status: 0 when stopped by SIGINT or SIGTERM; 74 when the output cannot
be written; the others as "quorvel --help" lists them.

Examples:
  Tell every change, searching once a minute:
    quorvel watch
  Every 5 minutes, as JSON lines into a log:
    quorvel watch --interval 300 --json >> fleet-events.jsonl
  The LAN and a routed subnet, every 2 minutes:
    quorvel watch --interval 120 --range 10.20.0.0/22)help";
    }

    void AddOptions(CLI::App& subcommand) override {
        subcommand.add_flag("--json", json_, "One JSON object per line and event");
        search_.AddTo(subcommand);
    }

    int Run(const GlobalOptions& global, CommandStreams streams,
            const std::stop_token& stop) override {
        if (!search_.AsksAnyDevice(streams.err))
            return kExitUsage;
        OpenedClient opened = MakeProtocolClient(global, streams.err);
        if (!opened.client)
            return opened.exitStatus;

        bool written = true;
        SearchOnInterval(
            *opened.client, search_, streams.err,
            [&](std::span<const WatchEvent> events, const FleetWatch&) {
                for (const WatchEvent& event : events) {
                    if (json_)
                        streams.out << WatchEventJson(event) << '\n';
                    else
                        streams.out << ReportTimeText(event.time) << ' ' << WatchEventMessage(event)
                                    << '\n';
                }
                // Whoever reads the lines (a pipe, a log) has them at once.
                streams.out.flush();
                written = static_cast<bool>(streams.out);
                return written;
            },
            stop);
        return written ? kExitOk : kExitIoError;
    }

private:
    bool json_ = false;
    IntervalSearchOptions search_;
};

}  // namespace

std::unique_ptr<Command> MakeWatchCommand() {
    return std::make_unique<WatchCommand>();
}

}  // namespace quorvel

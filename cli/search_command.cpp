#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <span>

#include "base/atomic_file.h"
#include "cli/command_list.h"
#include "cli/device_table_output.h"
#include "cli/exit_status.h"
#include "cli/global_options.h"
#include "cli/list_format_options.h"
#include "cli/result_report.h"
#include "cli/search_options.h"
#include "frontend/fleet_search.h"
#include "frontend/fleet_watch.h"
#include "frontend/prometheus_metrics.h"

namespace quorvel {
namespace {

// Broadcast search of the LAN, then the device list.
class SearchCommand final : public Command {
public:
    std::string Name() const override { return "search"; }
    std::string Description() const override {
        return "Search the LAN for devices by broadcast, and address ranges by unicast, and list "
               "them";
    }

    std::string Footer() const override {
        return R"(Exit status: 0 the devices are listed; 2 no device answered; 9 more devices
answered than could be listed (below); the others as "quorvel --help" lists
them.

The list holds 1024 devices. When more answer, the search runs again
without the devices heard so far, so the others take the slots ("More
devices answered than the list holds (1024 kept, 976 more): searching again
without the devices found" on stderr), and every device heard is listed;
--rounds N searches N times at most. Devices still beyond the list after
the last search are left out, stderr says how many ("More devices answered
than the list holds: 1024 kept, 76 more answered"), and the exit status is 9.

--prometheus FILE writes the search's metrics in Prometheus's text format
besides the list, for node_exporter's textfile collector: through a
temporary file and a rename, so the collector never reads half of it, and
readable by all (mode 0644). It is written after a search that failed too
(quorvel_last_search_success 0), but not after one that was stopped. When
it cannot be written stderr says why and the exit status is 73.

With --range, each address of the ranges is then asked by unicast, at
--rate requests a second (250 by default: a /22 takes about 4 s, a /16
about 4.4 minutes), and the devices that answer are listed beside those
the broadcast found, each device once. Ranges reach devices in other VLANs
or routed subnets. stderr says the search of the ranges began
("Asking 1022 addresses of 10.20.0.0/22 by unicast, 250 a second: about
7 s").

Warnings on stderr, the list unchanged: an address more than one device
answers at ("10.0.0.7 is answered by 2 devices: 02-51-0D-00-00-0C,
02-51-0D-00-00-0D").

Examples:
  List the devices on every network card:
    quorvel search
  Save the list for a spreadsheet after a search of 3 seconds:
    quorvel search --seconds 3 --csv > devices.csv
  Search by one network card only, and list as JSON:
    quorvel --interface eth1 search --json
  From cron, for node_exporter's textfile collector:
    quorvel search --prometheus /var/lib/prometheus/node-exporter/quorvel.prom
  Also search two routed subnets and one device beyond a router:
    quorvel search --range 10.20.0.0/22 --range 10.30.0.0/24 --range 10.40.1.7)";
    }

    void AddOptions(CLI::App& subcommand) override {
        AddSearchSecondsOption(subcommand, seconds_, "How long to wait for answers");
        AddSearchRoundsOption(subcommand, rounds_);
        AddRangeOptions(subcommand, ranges_, rate_);
        AddListFormatOptions(subcommand, format_, "the devices");
        subcommand
            .add_option("--prometheus", metricsFile_,
                        "Also write the search's metrics in Prometheus's text format to FILE "
                        "(replaced atomically)")
            ->type_name("FILE");
    }

    int Run(const GlobalOptions& global, CommandStreams streams,
            const std::stop_token& stop) override {
        OpenedClient opened = MakeProtocolClient(global, streams.err);
        if (!opened.client)
            return opened.exitStatus;
        ProtocolClient& client = *opened.client;

        const auto notice = [&](const std::string& text) { streams.err << text << std::endl; };
        const FleetSearchSettings settings{.seconds = seconds_,
                                           .mostRounds = rounds_,
                                           .ranges = ranges_,
                                           .requestsPerSecond = rate_};
        FleetSearchHooks hooks;
        hooks.notice = notice;
        TellRangeSearchOnce(hooks, ranges_, rate_, notice);
        SearchRounds found;
        const auto start = std::chrono::steady_clock::now();
        const DevResult result = SearchFleet(client, settings, found, hooks, stop);
        if (result == DEV_STOPPED)
            return ReportStoppedSearch(Operation::kSearch, found.devices, format_.Format(),
                                       streams);
        const bool metricsWritten =
            metricsFile_.empty() ||
            WriteMetrics(client, result, found, std::chrono::steady_clock::now() - start, streams);
        if (result != DEV_OK)
            return ReportResult(Operation::kSearch, result, &client, streams);
        if (found.devices.empty()) {
            streams.err << NoDeviceFoundMessage(client) << '\n';
            return metricsWritten ? kExitNotFound : kExitCantCreate;
        }
        if (found.rangeSearch.unsent > 0)
            streams.err << RangeRequestsUnsentMessage(found.rangeSearch.unsent,
                                                      found.rangeSearch.asked, found.rangeSendError)
                        << '\n';
        WriteDevices(found.devices, format_.Format(), streams.out);
        WriteListWarnings(found.devices, client.Table(), streams.err);
        if (!metricsWritten)
            return kExitCantCreate;
        return found.unlisted.empty() ? kExitOk : kExitSomeFailed;
    }

private:
    // The search's metrics to metricsFile_, as a watch of that one search knows them.
    bool WriteMetrics(const ProtocolClient& client, DevResult result, const SearchRounds& found,
                      std::chrono::duration<double> duration, CommandStreams streams) const {
        const WatchedRound round = ReadWatchedRound(result, found, client, duration);
        FleetWatch watch;
        watch.Observe(round.search, found.devices, std::chrono::system_clock::now(), found.unlisted,
                      round.networkReason);
        const std::string text = FormatPrometheusMetrics(watch.Fleet());
        std::string error;
        if (WriteFileAtomically(
                metricsFile_,
                std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), error,
                0644))
            return true;
        streams.err << "Cannot write the metrics to " << metricsFile_ << ": " << error << '\n';
        return false;
    }

    int seconds_ = kSearchSeconds;
    int rounds_ = kMostSearchRounds;
    std::vector<AddressRange> ranges_;
    int rate_ = kAddressRequestsPerSecond;
    ListFormatOptions format_;
    std::string metricsFile_;
};

}  // namespace

std::unique_ptr<Command> MakeSearchCommand() {
    return std::make_unique<SearchCommand>();
}

}  // namespace quorvel

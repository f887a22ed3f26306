#include <CLI/CLI.hpp>
#include <ostream>

#include "cli/command_list.h"
#include "cli/device_table_output.h"
#include "cli/exit_status.h"
#include "cli/global_options.h"
#include "cli/list_format_options.h"
#include "cli/result_report.h"
#include "cli/search_options.h"
#include "frontend/fleet_search.h"

namespace quorvel {
namespace {

// Broadcast search of the LAN, then the device list.
class SearchCommand final : public Command {
public:
    std::string Name() const override { return "search"; }
    std::string Description() const override {
        return "Search the LAN for devices by broadcast and list them";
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

Warnings on stderr, the list unchanged: an address more than one device
answers at ("10.0.0.7 is answered by 2 devices: 02-51-0D-00-00-0C,
02-51-0D-00-00-0D").

Examples:
  List the devices on every network card:
    quorvel search
  Save the list for a spreadsheet after a search of 3 seconds:
    quorvel search --seconds 3 --csv > devices.csv
  Search by one network card only, and list as JSON:
    quorvel --interface eth1 search --json)";
    }

    void AddOptions(CLI::App& subcommand) override {
        AddSearchSecondsOption(subcommand, seconds_, "How long to wait for answers");
        AddSearchRoundsOption(subcommand, rounds_);
        AddListFormatOptions(subcommand, format_, "the devices");
    }

    int Run(const GlobalOptions& global, CommandStreams streams,
            const std::stop_token& stop) override {
        OpenedClient opened = MakeProtocolClient(global, streams.err);
        if (!opened.client)
            return opened.exitStatus;
        ProtocolClient& client = *opened.client;

        SearchRounds found;
        const DevResult result = SearchInRounds(
            client, seconds_, rounds_, found,
            [&](const std::string& notice) { streams.err << notice << std::endl; }, {}, stop);
        if (result == DEV_STOPPED)
            return ReportStoppedSearch(Operation::kSearch, found.devices, format_.Format(),
                                       streams);
        if (result != DEV_OK)
            return ReportResult(Operation::kSearch, result, &client, streams);
        if (found.devices.empty()) {
            streams.err << NoDeviceFoundMessage(client) << '\n';
            return kExitNotFound;
        }
        WriteDevices(found.devices, format_.Format(), streams.out);
        WriteListWarnings(found.devices, client.Table(), streams.err);
        return found.unlisted.empty() ? kExitOk : kExitSomeFailed;
    }

private:
    int seconds_ = kSearchSeconds;
    int rounds_ = kMostSearchRounds;
    ListFormatOptions format_;
};

}  // namespace

std::unique_ptr<Command> MakeSearchCommand() {
    return std::make_unique<SearchCommand>();
}

}  // namespace quorvel

#include <CLI/CLI.hpp>
#include <ostream>

#include "cli/command_list.h"
#include "cli/device_table_output.h"
#include "cli/exit_status.h"
#include "cli/global_options.h"
#include "cli/list_format_options.h"
#include "cli/result_report.h"
#include "cli/search_options.h"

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
        return R"(Exit status: 0 the devices are listed; 2 no device answered; the others as
"quorvel --help" lists them.

Warnings on stderr, the list unchanged: an address more than one device
answers at ("10.0.0.7 is answered by 2 devices: 02-51-0D-00-00-0C,
02-51-0D-00-00-0D"), and more answers than the list's 1024 devices ("More
devices answered than the list holds: 1024 kept").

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
        AddListFormatOptions(subcommand, format_, "the devices");
    }

    int Run(const GlobalOptions& global, CommandStreams streams,
            const std::stop_token& stop) override {
        OpenedClient opened = MakeProtocolClient(global, streams.err);
        if (!opened.client)
            return opened.exitStatus;
        ProtocolClient& client = *opened.client;

        const DevResult result = client.SearchAllDevices(seconds_, {}, stop);
        if (result == DEV_STOPPED)
            return ReportStoppedSearch(Operation::kSearch, client, format_.Format(), streams);
        if (result != DEV_OK)
            return ReportResult(Operation::kSearch, result, &client, streams);
        if (client.GetDeviceCount() == 0) {
            streams.err << NoDeviceFoundMessage(client) << '\n';
            return kExitNotFound;
        }
        WriteDeviceTable(client.Table(), format_.Format(), streams.out);
        WriteListWarnings(client.Table(), streams.err);
        return kExitOk;
    }

private:
    int seconds_ = kSearchSeconds;
    ListFormatOptions format_;
};

}  // namespace

std::unique_ptr<Command> MakeSearchCommand() {
    return std::make_unique<SearchCommand>();
}

}  // namespace quorvel

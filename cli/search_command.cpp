#include <CLI/CLI.hpp>
#include <ostream>

#include "cli/client_failure.h"
#include "cli/command_list.h"
#include "cli/device_table_output.h"
#include "cli/exit_status.h"
#include "cli/global_options.h"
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

    void AddOptions(CLI::App& subcommand) override {
        AddSearchSecondsOption(subcommand, seconds_, "How long to wait for answers");
        subcommand.add_flag("--json", json_, "List the devices as a JSON array");
    }

    int Run(const GlobalOptions& global, CommandStreams streams) override {
        ClientSetup setup = MakeProtocolClient(global, streams.err);
        if (!setup.client)
            return setup.exitStatus;
        ProtocolClient& client = *setup.client;

        const DevResult result = client.SearchAllDevices(seconds_);
        if (result != DEV_OK)
            return ReportClientFailure(result, client, streams.err);
        if (client.GetDeviceCount() == 0) {
            streams.err << "Quorvel device not found or no power!\n";
            return kExitNotFound;
        }
        WriteDeviceTable(client.Table(), json_ ? TableFormat::kJson : TableFormat::kText,
                         streams.out);
        return kExitOk;
    }

private:
    int seconds_ = kSearchSeconds;
    bool json_ = false;
};

}  // namespace

std::unique_ptr<Command> MakeSearchCommand() {
    return std::make_unique<SearchCommand>();
}

}  // namespace quorvel

#include <CLI/CLI.hpp>
#include <ostream>

#include "cli/client_failure.h"
#include "cli/command_list.h"
#include "cli/device_table_output.h"
#include "cli/exit_status.h"
#include "cli/global_options.h"
#include "protocol/ipv4.h"

namespace quorvel {
namespace {

// Unicast search of one address, for a device that broadcasts cannot reach.
class ConnectCommand final : public Command {
public:
    std::string Name() const override { return "connect"; }
    std::string Description() const override {
        return "Search one device by its IP address and list it";
    }

    void AddOptions(CLI::App& subcommand) override {
        subcommand.add_option("IP", ipText_, "The device's IPv4 address")->required();
        subcommand.add_flag("--json", json_, "List the device as a JSON array");
    }

    int Run(const GlobalOptions& global, CommandStreams streams) override {
        // A mistyped address is refused before the secret is even read.
        if (!ParseDeviceAddress(ipText_)) {
            streams.err << InvalidAddressMessage(ipText_) << '\n';
            return kExitUsage;
        }
        ClientSetup setup = MakeProtocolClient(global, streams.err);
        if (!setup.client)
            return setup.exitStatus;
        ProtocolClient& client = *setup.client;

        const DevResult result = client.ConnectDevice(ipText_);
        if (result == DEV_NO_ANSWER || (result == DEV_OK && client.GetDeviceCount() == 0)) {
            streams.err << "Device not found or no power!\n";
            return kExitNotFound;
        }
        if (result != DEV_OK)
            return ReportClientFailure(result, client, streams.err);
        WriteDeviceTable(client.Table(), json_ ? TableFormat::kJson : TableFormat::kText,
                         streams.out);
        return kExitOk;
    }

private:
    std::string ipText_;
    bool json_ = false;
};

}  // namespace

std::unique_ptr<Command> MakeConnectCommand() {
    return std::make_unique<ConnectCommand>();
}

}  // namespace quorvel

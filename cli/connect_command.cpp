#include <CLI/CLI.hpp>
#include <ostream>

#include "cli/command_list.h"
#include "cli/device_table_output.h"
#include "cli/exit_status.h"
#include "cli/global_options.h"
#include "cli/list_format_options.h"
#include "cli/result_report.h"
#include "frontend/address_refusal.h"
#include "frontend/device_finder.h"
#include "frontend/operator_messages.h"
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

    std::string Footer() const override {
        return R"(Exit status: 0 the device is listed; 2 no device answered at the address; 64
the address is not an IPv4 address; the others as "quorvel --help" lists them.

Examples:
  List the device at 10.20.0.7, in a subnet broadcasts do not reach:
    quorvel connect 10.20.0.7)";
    }

    void AddOptions(CLI::App& subcommand) override {
        subcommand.add_option("IP", ipText_, "The device's IPv4 address")->required();
        AddListFormatOptions(subcommand, format_, "the device");
    }

    int Run(const GlobalOptions& global, CommandStreams streams,
            const std::stop_token& stop) override {
        // A mistyped address is refused before the secret is even read.
        const auto address = ParseTypedAddress(ipText_);
        if (!address) {
            streams.err << *TypedAddressRefusal(ipText_) << '\n';
            return kExitUsage;
        }
        OpenedClient opened = MakeProtocolClient(global, streams.err);
        if (!opened.client)
            return opened.exitStatus;
        ProtocolClient& client = *opened.client;

        const DevResult result = client.ConnectDevice(ipText_, stop);
        if (result == DEV_STOPPED)
            return ReportStoppedSearch(Operation::kConnect, client, format_.Format(), streams);
        const ConnectFinding finding =
            ReadConnectFinding(result, *address, client.Table().Snapshot());
        if (finding.result != DEV_OK)
            return ReportResult(Operation::kConnect, finding.result, &client, streams);
        WriteDeviceTable(client.Table(), format_.Format(), streams.out);
        for (const auto* warnings : {&finding.sharedWarnings, &finding.recordWarnings}) {
            for (const std::string& warning : *warnings)
                streams.err << warning << '\n';
        }
        WriteListFullWarning(client.Table(), streams.err);
        return kExitOk;
    }

private:
    std::string ipText_;
    ListFormatOptions format_;
};

}  // namespace

std::unique_ptr<Command> MakeConnectCommand() {
    return std::make_unique<ConnectCommand>();
}

}  // namespace quorvel

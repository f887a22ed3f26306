#include "cli/device_command.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <ostream>

#include "cli/exit_status.h"
#include "cli/global_options.h"
#include "cli/password_input.h"
#include "cli/result_report.h"
#include "cli/search_options.h"
#include "protocol/device_table.h"

namespace quorvel {
void DeviceCommand::AddOptions(CLI::App& subcommand) {
    subcommand
        .add_option("DEVICE", deviceText_,
                    "The device's IPv4 address, or its MAC address (e.g. 00-1A-2B-3C-4D-5E or "
                    "00:1a:2b:3c:4d:5e) to find it by broadcast, also outside this subnet")
        ->required();
    AddArguments(subcommand);
    AddDeviceOptions(subcommand, seconds_, passwordFile_);
}

int DeviceCommand::Run(const GlobalOptions& global, CommandStreams streams,
                       const std::stop_token& stop) {
    // Typing errors are refused before the secret is read or anything is sent.
    const auto name = ParseDeviceName(deviceText_);
    if (!name) {
        streams.err << InvalidDeviceMessage(deviceText_) << '\n';
        return kExitUsage;
    }
    const ActionOrRefusal made = MakeAction();
    if (!made.action) {
        streams.err << made.refusal << '\n';
        return kExitUsage;
    }
    const DeviceAction& action = *made.action;
    std::optional<DevicePassword> fromFile;
    if (!ReadPasswordOption(passwordFile_, fromFile, streams.err))
        return kExitUsage;

    OpenedClient opened = MakeProtocolClient(global, streams.err);
    if (!opened.client)
        return opened.exitStatus;
    ProtocolClient& client = *opened.client;

    const DeviceSelection selection = SelectDevice(client, *name, seconds_, stop);
    if (!selection.device)
        return ReportResult(Operation::kSearch, selection.result, &client, streams);

    CommandHooks hooks;
    hooks.askPassword = [&](const SelectedDevice& device) {
        return ObtainDevicePassword(MacToText(device.mac), fromFile, streams.err, stop);
    };
    hooks.warn = [&](const std::string& warning) { streams.err << warning << '\n'; };
    const CommandOutcome outcome = RunDeviceCommand(client, *selection.device, action, hooks, stop);
    switch (outcome.end) {
        case CommandEnd::kRefused:
            streams.err << outcome.refusal << '\n';
            return kExitUsage;
        case CommandEnd::kNoPassword:
            return stop.stop_requested() ? ReportStopped(action.Kind(), streams) : kExitUsage;
        case CommandEnd::kCarried:
            break;
    }
    return ReportResult(action.Kind(), outcome.result, &client, streams);
}

}  // namespace quorvel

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

bool DeviceCommand::CheckForDevice(const SelectedDevice&, std::span<const DeviceSnapshot>,
                                   std::ostream&) {
    return true;
}

int DeviceCommand::Run(const GlobalOptions& global, CommandStreams streams,
                       const std::stop_token& stop) {
    // Typing errors are refused before the secret is read or anything is sent.
    const auto name = ParseDeviceName(deviceText_);
    if (!name) {
        streams.err << InvalidDeviceMessage(deviceText_) << '\n';
        return kExitUsage;
    }
    if (!CheckArguments(streams.err))
        return kExitUsage;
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
    const SelectedDevice& device = *selection.device;
    if (!CheckForDevice(device, client.Table().Snapshot(), streams.err))
        return kExitUsage;

    // A device without a password takes the empty one, unasked.
    DevicePassword password;
    if (device.passwordSet) {
        auto obtained = ObtainDevicePassword(MacToText(device.mac), fromFile, streams.err, stop);
        if (stop.stop_requested())
            return ReportStopped(Kind(), streams);
        if (!obtained)
            return kExitUsage;
        password = std::move(*obtained);
    }

    const DevResult result = Carry(client, device, password.Text(), stop);
    return ReportResult(Kind(), result, &client, streams);
}

}  // namespace quorvel

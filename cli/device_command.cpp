#include "cli/device_command.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>

#include "cli/exit_status.h"
#include "cli/fleet_progress.h"
#include "cli/global_options.h"
#include "cli/password_input.h"
#include "cli/result_report.h"
#include "cli/search_options.h"
#include "frontend/fleet_device.h"
#include "protocol/device_table.h"

namespace quorvel {
namespace {

// The device as far as it is known, and how the command ended, for --json.
struct DeviceReport {
    std::optional<MacBytes> mac{};
    std::optional<std::string> ip{};
    std::string result{};
    std::string message{};
};

void WriteDeviceReport(const DeviceReport& report, std::ostream& out) {
    using Json = nlohmann::ordered_json;
    const Json object{{"mac", report.mac ? Json(MacToText(*report.mac)) : Json(nullptr)},
                      {"ip", report.ip ? Json(*report.ip) : Json(nullptr)},
                      {"result", report.result},
                      {"message", report.message}};
    out << object.dump(2) << '\n' << std::flush;
}

}  // namespace

const char* const kDeviceJsonHelp =
    R"(--json writes one object to stdout in place of the line of success, once
the device has been looked for: {"mac", "ip", "result", "message"}, mac and
ip as far as they are known (null otherwise), result DEV_OK, DEV_NO_ANSWER
(not found, or no answer to the command), DEV_DENIED, DEV_STOPPED,
REFUSED (the device answered, and the command does not fit it: nothing was
sent, exit 64), SHARED_ADDRESS (more than one device answers at the address
given: nothing was sent, exit 64; name the device by its MAC address) or NO_PASSWORD (the device has one and none was given: exit
64), and message the words of the outcome. Failures are also said on stderr.

--dry-run finds the device and checks the command as it would be sent
(the same refusals and exit statuses), and has the password when the
device has one (never asking at a terminal), then sends nothing: it says
what the command would do ("Would be rebooted."), result WOULD_CHANGE in
--json, and exits 0.)";

void DeviceCommand::AddOptions(CLI::App& subcommand) {
    subcommand
        .add_option("DEVICE", deviceText_,
                    "The device's IPv4 address, or its MAC address (e.g. 00-1A-2B-3C-4D-5E or "
                    "00:1a:2b:3c:4d:5e) to find it by broadcast, also outside this subnet")
        ->required();
    AddArguments(subcommand);
    AddDeviceOptions(subcommand, seconds_, passwordFile_);
    subcommand.add_flag("--json", json_,
                        "Write the outcome as a JSON object to stdout (mac, ip, result, message)");
    subcommand.add_flag("--dry-run", dryRun_,
                        "Find the device and check the command, then say what it would do "
                        "without logging in or sending it");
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
    DeviceReport report{
        .mac = name->mac,
        .ip = name->address ? std::optional(FormatIpv4(*name->address)) : std::nullopt};
    std::optional<DevicePassword> fromFile;
    if (!ReadPasswordOption(passwordFile_, fromFile, streams.err, stop)) {
        if (!stop.stop_requested())
            return kExitUsage;
        // Stopped while the password's writer was awaited: nothing was sent.
        if (json_) {
            report.result = DevResultName(DEV_STOPPED);
            report.message = ResultMessage(action.Kind(), DEV_STOPPED).text;
            WriteDeviceReport(report, streams.out);
        }
        return ReportStopped(action.Kind(), streams);
    }

    OpenedClient opened = MakeProtocolClient(global, streams.err);
    if (!opened.client)
        return opened.exitStatus;
    ProtocolClient& client = *opened.client;

    // The outcome in the operator's words (a success on out, the rest on
    // err), or with --json the report on out and a failure on err too.
    std::ostringstream replaced;
    const auto finish = [&](Operation operation, DevResult result) {
        const int status =
            ReportResult(operation, result, &client, {json_ ? replaced : streams.out, streams.err});
        if (json_) {
            report.result = DevResultName(result);
            report.message = ResultMessage(operation, result, client).text;
            WriteDeviceReport(report, streams.out);
        }
        return status;
    };
    const auto finishWithout = [&](const char* result, const std::string& message) {
        if (json_) {
            report.result = result;
            report.message = message;
            WriteDeviceReport(report, streams.out);
        }
        return kExitUsage;
    };

    const DeviceSelection selection = SelectDevice(client, *name, seconds_, stop);
    if (!selection.device)
        return finish(Operation::kSearch, selection.result);
    // A command by address reaches the device the operator meant, or none.
    if (selection.sharers.size() > 1) {
        const std::string refusal = AmbiguousAddressRefusal(*name->address, selection.sharers);
        streams.err << refusal << '\n';
        report.mac = std::nullopt;
        return finishWithout(kSharedAddressResultName, refusal);
    }
    report.mac = selection.device->mac;
    report.ip = selection.device->ip;

    CommandHooks hooks;
    hooks.askPassword = [&](const SelectedDevice& device) -> std::optional<DevicePassword> {
        // A terminal is there to type it at; a dry run does not ask.
        if (dryRun_ && !fromFile && IsTerminal(STDIN_FILENO))
            return DevicePassword();
        return ObtainDevicePassword(MacToText(device.mac), fromFile, streams.err, stop);
    };
    hooks.warn = [&](const std::string& warning) { streams.err << warning << '\n'; };
    if (dryRun_) {
        // Everything up to the login, and the exchange not run.
        hooks.runExchange = [](const auto&) { return DEV_OK; };
    }
    const CommandOutcome outcome = RunDeviceCommand(client, *selection.device, action, hooks, stop);
    switch (outcome.end) {
        case CommandEnd::kRefused:
            streams.err << outcome.refusal << '\n';
            return finishWithout(kRefusedResultName, outcome.refusal);
        case CommandEnd::kNoPassword:
            if (stop.stop_requested())
                return finish(action.Kind(), DEV_STOPPED);
            return finishWithout(kNoPasswordResultName,
                                 "The device has a password and none was given");
        case CommandEnd::kCarried:
            break;
    }
    if (dryRun_) {
        const std::string message = DryRunMessage();
        if (json_) {
            report.result = kWouldChangeResultName;
            report.message = message;
            WriteDeviceReport(report, streams.out);
        } else {
            streams.out << FleetDeviceLine(MacToText(selection.device->mac), selection.device->ip,
                                           message)
                        << '\n';
        }
        return kExitOk;
    }
    return finish(action.Kind(), outcome.result);
}

}  // namespace quorvel

#include "cli/fleet_upgrade.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "cli/device_table_output.h"
#include "cli/exit_status.h"
#include "cli/fleet_progress.h"
#include "cli/global_options.h"
#include "cli/password_input.h"
#include "cli/result_report.h"
#include "cli/stop_signals.h"
#include "firmware/firmware_image.h"
#include "frontend/fleet_job.h"
#include "frontend/operator_messages.h"
#include "frontend/password_map.h"
#include "protocol/device_table.h"

namespace quorvel {
namespace {

std::string Line(const FleetDevice& device) {
    return FleetDeviceLine(FleetMacText(device), device.ip, FleetUpgradeMessage(device));
}

// Why the names cannot be taken (with a message on err), or nothing.
std::optional<int> CheckNames(const FleetUpgradeRequest& request, std::vector<DeviceName>& names,
                              std::ostream& err) {
    if (request.all && !request.devices.empty()) {
        err << "Give either DEVICE... or --all, not both\n";
        return kExitUsage;
    }
    for (const std::string& text : request.devices) {
        if (request.noSearch) {
            const auto address = ParseTypedAddress(text);
            if (!address) {
                err << InvalidAddressMessage(text) << '\n';
                return kExitUsage;
            }
            names.push_back(DeviceName{text, address, std::nullopt});
        } else if (auto name = ParseDeviceName(text)) {
            names.push_back(std::move(*name));
        } else {
            err << InvalidDeviceMessage(text) << '\n';
            return kExitUsage;
        }
    }
    return std::nullopt;
}

// Every device to upgrade gets its password before the first upload, so
// that no prompt comes between progress lines. False when one cannot be
// had (the reason is on err) or stop was requested while it was asked for.
// A dry run asks for none: a terminal is there to type them at.
bool GatherPasswords(FleetJob& job, const FleetPasswords& sources, std::ostream& err,
                     const std::stop_token& stop, bool dryRun) {
    const std::vector<std::size_t> unknown = job.AssignPasswords(sources);
    const auto devices = job.Devices();
    if (unknown.empty())
        return true;
    if (!IsTerminal(STDIN_FILENO)) {
        std::string macs;
        for (const std::size_t i : unknown)
            macs += (macs.empty() ? "" : ", ") + FleetMacText(devices[i]);
        err << "These devices have a password and standard input is no terminal to ask for it: "
            << macs << "; give them with --password-file FILE or --password-map FILE\n";
        return false;
    }
    if (dryRun)
        return true;
    for (const std::size_t i : unknown) {
        std::optional<DevicePassword> none;
        auto typed = ObtainDevicePassword(FleetMacText(devices[i]), none, err, stop);
        if (!typed)
            return false;
        job.SetPassword(i, std::move(*typed));
    }
    return true;
}

FleetProgressPrinter::TerminalSize TerminalSize() {
    FleetProgressPrinter::TerminalSize known;
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) {
        if (size.ws_col > 0)
            known.columns = size.ws_col;
        if (size.ws_row > 0)
            known.rows = size.ws_row;
    }
    return known;
}

// A JSON report stopped during the search still gives scripts an array: the
// devices found until then, none of them tried, then the stop's line.
int ReportStoppedSearch(std::span<FleetDevice> devices, std::size_t bodyBytes,
                        const FleetReportContext& context, CommandStreams streams) {
    for (FleetDevice& device : devices) {
        device.result = DEV_STOPPED;
        device.upload = UploadReceipt{.bodyBytes = static_cast<std::int64_t>(bodyBytes)};
    }
    streams.out << FleetUpgradeReportJson(devices, context) << '\n';
    return ReportStopped(Operation::kUpgrade, streams);
}

// What the upgrade would do to each device, all of it known before the
// first upload: exit 9 when some device would fail (not found, or an
// address that another device answers at too), as the upgrade would.
int ReportDryRun(FleetJob& job, std::size_t bodyBytes, bool json, CommandStreams streams) {
    const auto devices = job.Devices();
    std::vector<FleetDevice*> going;
    for (FleetDevice& device : devices) {
        device.wouldGo = GoesToDevice(device);
        // Not contacted, as the upgrade reports a device before its upload.
        device.upload = UploadReceipt{.bodyBytes = static_cast<std::int64_t>(bodyBytes)};
        if (device.wouldGo)
            going.push_back(&device);
    }
    // Each device's wave; those past the last would be left out.
    if (job.Rollout().InWaves()) {
        const auto waves = FleetWaveNumbers(job.Rollout().waves, going.size());
        for (std::size_t k = 0; k < going.size(); ++k) {
            going[k]->wave = waves[k];
            if (waves[k] == 0) {
                going[k]->wouldGo = false;
                going[k]->result = DEV_STOPPED;
                going[k]->leftOut = true;
                going[k]->leftOutReason = FleetNoWaveReason();
            }
        }
    }
    if (json) {
        streams.out << job.ReportJson() << '\n';
    } else {
        for (const FleetDevice& device : devices)
            streams.out << Line(device) << '\n';
        streams.out << FleetDryRunSummary(devices) << '\n';
    }
    for (const FleetDevice& device : devices) {
        if (FleetDeviceFailed(device))
            streams.err << Line(device) << '\n';
    }
    return std::ranges::any_of(devices, FleetDeviceFailed) ? kExitSomeFailed : kExitOk;
}

// The devices an earlier report did not leave upgraded, as names typed
// (with a message on err when the report cannot be had).
std::optional<std::vector<std::string>> RetryNames(const std::string& file, std::ostream& err) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) {
        err << "--retry " << file << ": cannot be read\n";
        return std::nullopt;
    }
    std::string error;
    auto names = DevicesToRetry(text.str(), error);
    if (!names)
        err << "--retry " << file << ": " << error << '\n';
    return names;
}

}  // namespace

int RunFleetUpgrade(const FleetUpgradeRequest& given, const GlobalOptions& global,
                    CommandStreams streams, const std::stop_token& stop) {
    FleetUpgradeRequest request = given;
    if (!request.retryReport.empty()) {
        if (request.all || !request.devices.empty()) {
            streams.err << "Give either DEVICE..., --all or --retry, not two of them\n";
            return kExitUsage;
        }
        auto retried = RetryNames(request.retryReport, streams.err);
        if (!retried)
            return kExitUsage;
        if (retried->empty()) {
            streams.err << "Every device of the report was upgraded or skipped: nothing to "
                           "retry\n";
            return kExitOk;
        }
        request.devices = std::move(*retried);
    }
    // Typing errors and unusable files are refused before the secret is
    // read or anything is sent.
    FleetNames names{.names = {},
                     .all = request.all,
                     .noSearch = request.noSearch,
                     .seconds = request.seconds,
                     .rounds = request.rounds};
    if (const auto refused = CheckNames(request, names.names, streams.err))
        return *refused;
    const bool mapFromInput = request.passwordMap == kStandardInputName;
    if (mapFromInput && request.passwordFile == kStandardInputName) {
        streams.err << "--password-file - and --password-map - cannot both read standard input\n";
        return kExitUsage;
    }
    if (mapFromInput && IsTerminal(STDIN_FILENO)) {
        streams.err << "--password-map -: standard input is a terminal, where the passwords would "
                       "show; give the map in a file\n";
        return kExitUsage;
    }
    std::optional<DevicePassword> fromFile;
    // Stopped while a writer on standard input was awaited: no device was
    // looked for, and a JSON report is an empty array.
    const auto stopped = [&] {
        return request.json ? ReportStoppedSearch({}, 0, {}, streams)
                            : ReportStopped(Operation::kUpgrade, streams);
    };
    if (!ReadPasswordOption(request.passwordFile, fromFile, streams.err, stop))
        return stop.stop_requested() ? stopped() : kExitUsage;
    std::optional<PasswordMap> map;
    if (!request.passwordMap.empty()) {
        PasswordMapLoad load = mapFromInput ? LoadPasswordMapFromInput(stop)
                                            : LoadPasswordMap(request.passwordMap, stop);
        if (!load.map && stop.stop_requested())
            return stopped();
        if (!load.map) {
            streams.err << load.error << '\n';
            return kExitUsage;
        }
        if (!load.warning.empty())
            streams.err << load.warning << '\n';
        map = std::move(load.map);
    }
    // Loaded, checked and descrambled once; every upload reads it.
    const LoadedFirmware image = LoadFirmwareImage(request.imageFile);
    if (image.result != DEV_OK)
        return ReportImageResult(image.result, request.imageFile, image.problem, streams);

    FleetJob job = FleetJob::Upgrade(
        image.body, FleetReportContext{
                        .imageName = std::filesystem::path(request.imageFile).filename().string(),
                        .imageSha256 = image.sha256,
                        .user = LocalUserName()});

    OpenedClient opened = MakeProtocolClient(global, streams.err);
    if (!opened.client)
        return opened.exitStatus;
    ProtocolClient& client = *opened.client;

    const DevResult search = job.Find(
        client, names, [&](const std::string& notice) { streams.err << notice << std::endl; },
        stop);
    if (!request.noSearch && search != DEV_SOCKET_ERROR) {
        WriteRecordAddressWarnings(client.Table().Snapshot(), streams.err);
        WriteListFullWarning(client.Table(), streams.err);
    }
    if (search == DEV_STOPPED && request.json)
        return ReportStoppedSearch(job.Devices(), image.body.size(), job.ReportContext(), streams);
    if (search != DEV_OK)
        return ReportResult(Operation::kSearch, search, &client, streams);
    if (job.Devices().empty()) {
        streams.err << NoDeviceFoundMessage(client) << '\n';
        return kExitNotFound;
    }
    if (request.skipFirmware)
        job.Skip(*request.skipFirmware);
    else if (request.rollout.Verifies())
        job.Skip(request.rollout.expectVersion);
    job.SetRollout(request.rollout);

    const FleetPasswords sources{.map = map ? &*map : nullptr,
                                 .forAll = fromFile ? &*fromFile : nullptr,
                                 .noSearch = request.noSearch};
    if (!GatherPasswords(job, sources, streams.err, stop, request.dryRun))
        return stop.stop_requested() ? ReportStopped(Operation::kUpgrade, streams) : kExitUsage;
    if (request.dryRun)
        return ReportDryRun(job, image.body.size(), request.json, streams);

    const bool terminal = &streams.out == &std::cout && IsTerminal(STDOUT_FILENO);
    const auto style = request.json ? FleetProgressPrinter::Style::kQuiet
                       : terminal   ? FleetProgressPrinter::Style::kTerminal
                                    : FleetProgressPrinter::Style::kLines;
    FleetProgressPrinter printer(streams.out, style, image.body.size(),
                                 terminal ? TerminalSize() : FleetProgressPrinter::TerminalSize{});
    const auto devices = job.Devices();
    const FleetEvents events{
        .started =
            [&](std::size_t i) {
                printer.Started(i, FleetDeviceLabel(FleetMacText(devices[i]), devices[i].ip));
            },
        .progress = [&](std::size_t i, int percent) { printer.Report(i, percent); },
        .ended = [&](std::size_t i) { printer.Ended(i, Line(devices[i])); },
        .verifying = [&](std::size_t i) { printer.Ended(i, Line(devices[i])); },
    };
    {
        const UploadPauseGuard noPause([&] { printer.Notice(streams.err, kUploadPauseRefused); });
        job.Run(client, request.parallel, events, stop);
    }
    printer.Finish();

    if (request.json)
        streams.out << job.ReportJson() << '\n';
    else
        streams.out << job.Summary() << '\n';
    for (const FleetDevice& device : devices) {
        if (FleetDeviceFailed(device))
            streams.err << Line(device) << '\n';
    }
    // A stop that came once every upload had ended changed nothing.
    if (job.Counts().stopped > 0)
        return ReportStopped(Operation::kUpgrade, streams);
    return std::ranges::any_of(devices, FleetDeviceFailed) ? kExitSomeFailed : kExitOk;
}

}  // namespace quorvel

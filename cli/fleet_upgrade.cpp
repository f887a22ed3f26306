#include "cli/fleet_upgrade.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <span>

#include "cli/device_table_output.h"
#include "cli/exit_status.h"
#include "cli/fleet_progress.h"
#include "cli/global_options.h"
#include "cli/password_input.h"
#include "cli/result_report.h"
#include "cli/stop_signals.h"
#include "firmware/firmware_image.h"
#include "firmware/upload_pool.h"
#include "frontend/device_finder.h"
#include "frontend/operator_messages.h"
#include "frontend/password_map.h"
#include "protocol/device_table.h"

namespace quorvel {
namespace {

// One device of the command, from its name to its outcome.
struct FleetEntry {
    std::optional<MacBytes> mac;  // unknown for an address not searched for or not found
    std::string ip;               // unknown for a MAC address not found
    bool passwordSet = false;
    std::string version;  // Latin-1, as the device sends it
    bool found = false;
    bool skipped = false;
    DevResult result = DEV_NO_ANSWER;  // of the upload, or why there was none
    bool confirmed = false;            // the device signalled it had the image
    std::string_view password;         // into the map, the file or typed
    std::optional<DevicePassword> typed;
    // More than one: that many devices answer at ip, so an upload there
    // could reach any of them; nothing is sent.
    std::size_t sharers = 0;
    // Not found by a search whose list was full with this many devices: it
    // may have answered and been cut.
    int keptWhenFull = 0;
};

// The result name the report gives a device that shares its address.
constexpr const char* kSharedAddressResultName = "SHARED_ADDRESS";

bool Shared(const FleetEntry& entry) {
    return entry.sharers > 1;
}

// Whether the device gets the image: found, and neither skipped nor refused.
bool ToUpload(const FleetEntry& entry) {
    return entry.found && !entry.skipped && !Shared(entry);
}

FleetEntry Unsearched(const Ipv4Bytes& address) {
    FleetEntry entry;
    entry.ip = FormatIpv4(address);
    entry.found = true;
    return entry;
}

FleetEntry Found(const DeviceSnapshot& device) {
    FleetEntry entry;
    entry.mac = device.mac;
    entry.ip = FormatIpv4(device.address);
    entry.passwordSet = device.passwordSet;
    entry.version = device.version;
    entry.found = true;
    return entry;
}

// A device named but not found: it is known by its name only.
FleetEntry Missing(const DeviceName& name) {
    FleetEntry entry;
    entry.mac = name.mac;
    if (name.address)
        entry.ip = FormatIpv4(*name.address);
    return entry;
}

std::string MacText(const FleetEntry& entry) {
    return entry.mac ? MacToText(*entry.mac) : std::string();
}

bool Failed(const FleetEntry& entry) {
    return !entry.skipped && entry.result != DEV_OK && entry.result != DEV_STOPPED;
}

std::string Message(const FleetEntry& entry) {
    if (entry.skipped)
        return "Skipped: it has firmware " + TerminalSafeText(entry.version);
    if (Shared(entry) && entry.result != DEV_STOPPED)
        return SharedAddressRefusal(entry.ip, entry.sharers);
    if (!entry.found && entry.keptWhenFull > 0 && entry.result == DEV_NO_ANSWER)
        return NotFoundListFullMessage(entry.keptWhenFull);
    return UpgradeResultMessage(entry.result, entry.confirmed).text;
}

std::string Line(const FleetEntry& entry) {
    return FleetDeviceLine(MacText(entry), entry.ip, Message(entry));
}

std::string ResultName(const FleetEntry& entry) {
    if (entry.skipped)
        return kSkippedResultName;
    if (Shared(entry) && entry.result != DEV_STOPPED)
        return kSharedAddressResultName;
    return DevResultName(entry.result);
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

// The addresses named that the table does not hold yet (after the broadcast
// search, or every one without it) get the unicast search of the connect
// command: parallel of them at once in one exchange, so silent ones cost one
// deadline between them rather than one each. DEV_OK, DEV_STOPPED or
// DEV_SOCKET_ERROR.
DevResult ConnectByAddress(ProtocolClient& client, const std::vector<DeviceName>& names,
                           std::size_t parallel, const std::stop_token& stop, std::ostream& err) {
    const auto devices = client.Table().Snapshot();
    std::vector<Ipv4Bytes> wanted;
    for (const DeviceName& name : names) {
        if (!name.address || std::ranges::find(wanted, *name.address) != wanted.end() ||
            std::ranges::any_of(
                devices, [&](const DeviceSnapshot& d) { return d.address == *name.address; }))
            continue;
        wanted.push_back(*name.address);
    }
    if (wanted.empty())
        return DEV_OK;
    err << "Looking for " << wanted.size() << (wanted.size() == 1 ? " device" : " devices")
        << " by address..." << std::endl;
    parallel = std::max<std::size_t>(parallel, 1);
    for (std::size_t first = 0; first < wanted.size(); first += parallel) {
        const auto batch =
            std::span(wanted).subspan(first, std::min(parallel, wanted.size() - first));
        const DevResult result = client.ConnectDevices(batch, stop);
        if (result == DEV_STOPPED || result == DEV_SOCKET_ERROR)
            return result;
    }
    return DEV_OK;
}

// The entries of the devices named, or every one the table holds with all,
// each once; a device whose address another one shares is marked so, and
// one not found while the table was full is told it may have been cut.
std::vector<FleetEntry> CollectEntries(const DeviceTable& table, const FleetUpgradeRequest& request,
                                       const std::vector<DeviceName>& names) {
    const auto devices = table.Snapshot();
    const auto shared = SharedAddresses(devices);
    std::vector<FleetEntry> entries;
    std::set<MacBytes> seenMacs;
    std::set<Ipv4Bytes> seenMissing;
    const auto add = [&](const DeviceSnapshot& device) {
        if (!seenMacs.insert(device.mac).second)
            return;
        FleetEntry entry = Found(device);
        if (const SharedAddress* sharing = FindSharedAddress(shared, device.address))
            entry.sharers = sharing->macs.size();
        entries.push_back(std::move(entry));
    };
    if (request.all) {
        std::ranges::for_each(devices, add);
        return entries;
    }
    for (const DeviceName& name : names) {
        const auto found = std::ranges::find_if(devices, [&](const DeviceSnapshot& device) {
            return name.mac ? device.mac == *name.mac : device.address == *name.address;
        });
        if (found != devices.end()) {
            add(*found);
        } else if (name.mac ? seenMacs.insert(*name.mac).second
                            : seenMissing.insert(*name.address).second) {
            FleetEntry entry = Missing(name);
            if (table.Overflowed())
                entry.keptWhenFull = table.GetDeviceCount();
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

// The devices named, or every one the search found with all, each once:
// DEV_OK, or DEV_STOPPED with the devices found until then, or
// DEV_SOCKET_ERROR with none.
DevResult FindDevices(ProtocolClient& client, const FleetUpgradeRequest& request,
                      const std::vector<DeviceName>& names, const std::stop_token& stop,
                      std::vector<FleetEntry>& entries, std::ostream& err) {
    if (request.noSearch) {
        std::set<std::string> seen;
        for (const DeviceName& name : names) {
            if (seen.insert(FormatIpv4(*name.address)).second)
                entries.push_back(Unsearched(*name.address));
        }
        return DEV_OK;
    }
    // One broadcast search finds every MAC address; an address it did not
    // reach gets the unicast search of the connect command.
    const bool anyMac =
        std::ranges::any_of(names, [](const DeviceName& n) { return n.mac.has_value(); });
    DevResult result = DEV_OK;
    if (request.all || anyMac)
        result = client.SearchAllDevices(request.seconds, {}, stop);
    if (result == DEV_OK)
        result = ConnectByAddress(client, names, request.parallel, stop, err);
    if (result == DEV_SOCKET_ERROR)
        return result;
    entries = CollectEntries(client.Table(), request, names);
    return result;
}

// Every device to upgrade gets its password before the first upload, so
// that no prompt comes between progress lines. False when one cannot be
// had (the reason is on err) or stop was requested while it was asked for.
bool GatherPasswords(std::vector<FleetEntry>& entries, bool noSearch,
                     const std::optional<DevicePassword>& fromFile,
                     const std::optional<PasswordMap>& map, std::ostream& err,
                     const std::stop_token& stop) {
    std::vector<FleetEntry*> unknown;
    for (FleetEntry& entry : entries) {
        if (!ToUpload(entry))
            continue;
        // With no search, nothing says whether the device has a password.
        if (!noSearch && !entry.passwordSet)
            entry.password = {};
        else if (const DevicePassword* mapped = map && entry.mac ? map->Find(*entry.mac) : nullptr)
            entry.password = mapped->Text();
        else if (fromFile)
            entry.password = fromFile->Text();
        else if (!noSearch)
            unknown.push_back(&entry);
    }
    if (unknown.empty())
        return true;
    if (!IsTerminal(STDIN_FILENO)) {
        std::string macs;
        for (const FleetEntry* entry : unknown)
            macs += (macs.empty() ? "" : ", ") + MacText(*entry);
        err << "These devices have a password and standard input is no terminal to ask for it: "
            << macs << "; give them with --password-file FILE or --password-map FILE\n";
        return false;
    }
    for (FleetEntry* entry : unknown) {
        std::optional<DevicePassword> none;
        entry->typed = ObtainDevicePassword(MacText(*entry), none, err, stop);
        if (!entry->typed)
            return false;
        entry->password = entry->typed->Text();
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

nlohmann::ordered_json Report(const std::vector<FleetEntry>& entries) {
    using Json = nlohmann::ordered_json;
    auto report = Json::array();
    for (const FleetEntry& entry : entries) {
        report.push_back({{"mac", entry.mac ? Json(MacText(entry)) : nullptr},
                          {"ip", entry.ip.empty() ? nullptr : Json(entry.ip)},
                          {"result", ResultName(entry)},
                          {"message", Message(entry)},
                          {"confirmed", entry.confirmed}});
    }
    return report;
}

std::string Summary(const std::vector<FleetEntry>& entries) {
    const auto count = [&](auto pick) {
        return std::to_string(std::ranges::count_if(entries, pick));
    };
    std::string summary =
        count([](const FleetEntry& e) { return !e.skipped && e.result == DEV_OK; }) +
        " upgraded, " + count([](const FleetEntry& e) { return e.skipped; }) + " skipped, " +
        count(Failed) + " failed";
    const auto stopped = std::ranges::count_if(
        entries, [](const FleetEntry& e) { return !e.skipped && e.result == DEV_STOPPED; });
    if (stopped > 0)
        summary += ", " + std::to_string(stopped) + " stopped";
    return summary;
}

// A JSON report stopped during the search still gives scripts an array: the
// devices found until then, none of them tried, then the stop's line.
int ReportStoppedSearch(std::vector<FleetEntry>& entries, CommandStreams streams) {
    for (FleetEntry& entry : entries)
        entry.result = DEV_STOPPED;
    streams.out << Report(entries).dump(2) << '\n';
    return ReportStopped(Operation::kUpgrade, streams);
}

}  // namespace

int RunFleetUpgrade(const FleetUpgradeRequest& request, const GlobalOptions& global,
                    CommandStreams streams, const std::stop_token& stop) {
    // Typing errors and unusable files are refused before the secret is
    // read or anything is sent.
    std::vector<DeviceName> names;
    if (const auto refused = CheckNames(request, names, streams.err))
        return *refused;
    std::optional<DevicePassword> fromFile;
    if (!ReadPasswordOption(request.passwordFile, fromFile, streams.err))
        return kExitUsage;
    std::optional<PasswordMap> map;
    if (!request.passwordMap.empty()) {
        PasswordMapLoad load = LoadPasswordMap(request.passwordMap);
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

    OpenedClient opened = MakeProtocolClient(global, streams.err);
    if (!opened.client)
        return opened.exitStatus;
    ProtocolClient& client = *opened.client;

    // The UDP client is done with once the devices are found: the uploads
    // share only the secret, the port and the clock, all read-only.
    std::vector<FleetEntry> entries;
    const DevResult search = FindDevices(client, request, names, stop, entries, streams.err);
    if (!request.noSearch && search != DEV_SOCKET_ERROR)
        WriteListFullWarning(client.Table(), streams.err);
    if (search == DEV_STOPPED && request.json)
        return ReportStoppedSearch(entries, streams);
    if (search != DEV_OK)
        return ReportResult(Operation::kSearch, search, &client, streams);
    if (entries.empty()) {
        streams.err << NoDeviceFoundMessage(client) << '\n';
        return kExitNotFound;
    }
    for (FleetEntry& entry : entries)
        entry.skipped = entry.found && !Shared(entry) && request.skipFirmware &&
                        Latin1ToUtf8(entry.version) == *request.skipFirmware;

    if (!GatherPasswords(entries, request.noSearch, fromFile, map, streams.err, stop))
        return stop.stop_requested() ? ReportStopped(Operation::kUpgrade, streams) : kExitUsage;

    const bool terminal = &streams.out == &std::cout && IsTerminal(STDOUT_FILENO);
    const auto style = request.json ? FleetProgressPrinter::Style::kQuiet
                       : terminal   ? FleetProgressPrinter::Style::kTerminal
                                    : FleetProgressPrinter::Style::kLines;
    FleetProgressPrinter printer(streams.out, style, image.body.size(),
                                 terminal ? TerminalSize() : FleetProgressPrinter::TerminalSize{});
    std::vector<UploadTarget> targets;
    std::vector<std::size_t> entryOf;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (ToUpload(entries[i])) {
            targets.push_back(UploadTarget{entries[i].ip, entries[i].password});
            entryOf.push_back(i);
        } else {
            printer.Ended(i, Line(entries[i]));  // not found or skipped: ended already
        }
    }

    const UploadEvents events{
        .started =
            [&](std::size_t k) {
                const FleetEntry& entry = entries[entryOf[k]];
                printer.Started(entryOf[k], FleetDeviceLabel(MacText(entry), entry.ip));
            },
        .progress = [&](std::size_t k, int percent) { printer.Report(entryOf[k], percent); },
        .finished =
            [&](std::size_t k, DevResult result, const UploadReceipt& receipt) {
                // Each entry is written by the one worker that uploads to it.
                FleetEntry& entry = entries[entryOf[k]];
                entry.result = result;
                entry.confirmed = result == DEV_OK && receipt.confirmed;
                printer.Ended(entryOf[k], Line(entry));
            },
    };
    {
        const UploadPauseGuard noPause([&] { printer.Notice(streams.err, kUploadPauseRefused); });
        UploadToEach(targets, image.body, client.Settings().devicePort, client.Secret(),
                     client.GetClock(), request.parallel, events, stop);
    }
    printer.Finish();

    if (request.json)
        streams.out << Report(entries).dump(2) << '\n';
    else
        streams.out << Summary(entries) << '\n';
    for (const FleetEntry& entry : entries) {
        if (Failed(entry))
            streams.err << Line(entry) << '\n';
    }
    // A stop that came once every upload had ended changed nothing.
    if (std::ranges::any_of(entries, [](const FleetEntry& e) { return e.result == DEV_STOPPED; }))
        return ReportStopped(Operation::kUpgrade, streams);
    return std::ranges::any_of(entries, Failed) ? kExitSomeFailed : kExitOk;
}

}  // namespace quorvel

#include "frontend/fleet_device.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>

#include "frontend/device_text.h"
#include "frontend/operator_messages.h"
#include "frontend/translation.h"
#include "protocol/ipv4.h"

namespace quorvel {
namespace {

bool Stopped(const FleetDevice& device) {
    return !device.skipped && device.result == DEV_STOPPED;
}

// ", 3 stopped" when some were, else nothing.
std::string StoppedPart(std::span<const FleetDevice> devices) {
    const auto stopped = std::ranges::count_if(devices, Stopped);
    if (stopped == 0)
        return {};
    return Fill(Tr("OperatorMessages", ", %1 stopped"), {std::to_string(stopped)});
}

// ", 76 not reached (the list was full)" when some were heard beyond a full list.
std::string UnlistedPart(std::span<const FleetDevice> devices) {
    const auto unlisted = std::ranges::count_if(devices, &FleetDevice::unlisted);
    if (unlisted == 0)
        return {};
    return Fill(Tr("OperatorMessages", ", %1 not reached (the list was full)"),
                {std::to_string(unlisted)});
}

// ", 3 stopped (2 after image bytes were sent)": a stop does not hide the
// devices that may hold part of the image or all of it.
std::string UpgradeStoppedPart(std::span<const FleetDevice> devices) {
    const auto inBody = std::ranges::count_if(devices, FleetDeviceStoppedInBody);
    if (inBody == 0)
        return StoppedPart(devices);
    return Fill(Tr("OperatorMessages", ", %1 stopped (%2 after image bytes were sent)"),
                {std::to_string(std::ranges::count_if(devices, Stopped)), std::to_string(inBody)});
}

std::string Count(std::span<const FleetDevice> devices, bool (*pick)(const FleetDevice&)) {
    return std::to_string(std::ranges::count_if(devices, pick));
}

// Failed once it went, or not found: the summary counts those beyond the
// list apart.
bool FailedInSummary(const FleetDevice& device) {
    return FleetDeviceFailed(device) && !device.unlisted;
}

// Whether a connection to the device was attempted for the upload.
bool Contacted(const FleetDevice& device) {
    return device.upload.stage != UploadStage::kNotContacted;
}

// Why nothing went to the device, when that is what came of it.
std::optional<std::string> NotSentMessage(const FleetDevice& device) {
    if (SharesAddress(device) && device.result != DEV_STOPPED)
        return SharedAddressRefusal(device.ip, device.sharers);
    if (device.unlisted && device.result == DEV_NO_ANSWER)
        return UnlistedMessage(device.keptWhenFull);
    if (!device.found && device.keptWhenFull > 0 && device.result == DEV_NO_ANSWER)
        return NotFoundListFullMessage(device.keptWhenFull);
    return std::nullopt;
}

// A text of the operator's own (UTF-8) for a spreadsheet: controls become
// '?', and one a spreadsheet would take for a formula is led by an apostrophe.
std::string SpreadsheetSafeOwnText(std::string text) {
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    }
    if (!text.empty() && std::string_view("=+-@").find(text.front()) != std::string_view::npos)
        text.insert(0, 1, '\'');
    return text;
}

}  // namespace

FleetDevice FleetDeviceOf(const DeviceSnapshot& snapshot) {
    FleetDevice device;
    device.mac = snapshot.mac;
    device.ip = FormatIpv4(snapshot.address);
    device.name = snapshot.name;
    device.version = snapshot.version;
    device.portCount = snapshot.portCount;
    device.passwordSet = snapshot.passwordSet;
    device.found = true;
    return device;
}

FleetDevice UnlistedFleetDevice(const UnkeptDevice& heard, int kept) {
    FleetDevice device;
    device.mac = heard.mac;
    device.ip = FormatIpv4(heard.address);
    device.keptWhenFull = kept;
    device.unlisted = true;
    return device;
}

bool SharesAddress(const FleetDevice& device) {
    return device.sharers > 1;
}

bool GoesToDevice(const FleetDevice& device) {
    return device.found && !device.skipped && !SharesAddress(device);
}

bool CommandGoesToDevice(const FleetDevice& device) {
    return device.found;
}

bool FleetDeviceFailed(const FleetDevice& device) {
    return !device.skipped && !device.wouldGo && device.result != DEV_OK &&
           device.result != DEV_STOPPED;
}

bool FleetDeviceDone(const FleetDevice& device) {
    return !device.skipped && !device.wouldGo && device.result == DEV_OK;
}

bool FleetDeviceStoppedInBody(const FleetDevice& device) {
    return Stopped(device) && (device.upload.stage == UploadStage::kMidBody ||
                               device.upload.stage == UploadStage::kBodySent);
}

SelectedDevice AsSelectedDevice(const FleetDevice& device) {
    return SelectedDevice{.mac = device.mac.value_or(MacBytes{}),
                          .ip = device.ip,
                          .portCount = device.portCount,
                          .passwordSet = device.passwordSet};
}

std::string FleetMacText(const FleetDevice& device) {
    return device.mac ? MacToText(*device.mac) : std::string();
}

std::string FleetUpgradeMessage(const FleetDevice& device) {
    if (device.skipped)
        return Fill(Tr("OperatorMessages", "Skipped: it has firmware %1"),
                    {TerminalSafeText(device.version)});
    if (device.wouldGo)
        return Tr("OperatorMessages", "Would be upgraded.");
    if (auto notSent = NotSentMessage(device))
        return *notSent;
    UploadReceipt receipt = device.upload;
    receipt.confirmed = device.confirmed;
    return UpgradeResultMessage(device.result, receipt).text;
}

std::string FleetCommandMessage(const FleetDevice& device) {
    if (device.unlisted && device.result == DEV_NO_ANSWER)
        return UnlistedMessage(device.keptWhenFull);
    if (!device.found && device.keptWhenFull > 0 && device.result == DEV_NO_ANSWER)
        return NotFoundListFullMessage(device.keptWhenFull);
    if (!device.resultMessage.empty())
        return device.resultMessage;
    return ResultMessage(Operation::kReboot, device.result).text;
}

std::string FleetResultName(const FleetDevice& device) {
    if (device.skipped)
        return kSkippedResultName;
    if (device.wouldGo)
        return kWouldUpgradeResultName;
    if (SharesAddress(device) && device.result != DEV_STOPPED)
        return kSharedAddressResultName;
    if (device.unlisted && device.result == DEV_NO_ANSWER)
        return kListFullResultName;
    return DevResultName(device.result);
}

std::string FleetUpgradeSummary(std::span<const FleetDevice> devices) {
    return Fill(Tr("OperatorMessages", "%1 upgraded, %2 skipped, %3 failed"),
                {Count(devices, FleetDeviceDone),
                 Count(devices, [](const FleetDevice& d) { return d.skipped; }),
                 Count(devices, FailedInSummary)}) +
           UpgradeStoppedPart(devices) + UnlistedPart(devices);
}

std::string FleetDryRunSummary(std::span<const FleetDevice> devices) {
    return Fill(Tr("OperatorMessages",
                   "Dry run, nothing sent: %1 would be upgraded, %2 skipped, %3 failed"),
                {Count(devices, [](const FleetDevice& d) { return d.wouldGo; }),
                 Count(devices, [](const FleetDevice& d) { return d.skipped; }),
                 Count(devices, FailedInSummary)}) +
           UnlistedPart(devices);
}

std::string FleetRebootSummary(std::span<const FleetDevice> devices) {
    return Fill(Tr("OperatorMessages", "%1 rebooted, %2 failed"),
                {Count(devices, FleetDeviceDone), Count(devices, FailedInSummary)}) +
           StoppedPart(devices) + UnlistedPart(devices);
}

std::string LocalUserName() {
    passwd entry{};
    passwd* found = nullptr;
    std::array<char, 4096> buffer{};
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_name && *found->pw_name)
        return found->pw_name;
    const char* user = std::getenv("USER");
    return user ? user : "";
}

std::string ReportTimeText(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    if (!::gmtime_r(&seconds, &utc))
        return {};
    std::array<char, 32> text{};
    const std::size_t length = std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(text.data(), length);
}

std::string FleetUpgradeReportJson(std::span<const FleetDevice> devices,
                                   const FleetReportContext& context) {
    using Json = nlohmann::ordered_json;
    const auto known = [](const std::string& text) { return text.empty() ? Json() : Json(text); };
    // A search heard the device's own texts; nothing else tells them.
    const auto heard = [](const FleetDevice& device) { return device.found && device.mac; };
    auto report = Json::array();
    for (const FleetDevice& device : devices) {
        report.push_back(
            {{"mac", device.mac ? Json(FleetMacText(device)) : nullptr},
             {"ip", device.ip.empty() ? nullptr : Json(device.ip)},
             {"result", FleetResultName(device)},
             {"message", FleetUpgradeMessage(device)},
             {"confirmed", device.confirmed},
             {"contacted", Contacted(device)},
             {"body_bytes_sent", device.upload.bodyBytesSent},
             {"body_bytes", device.upload.bodyBytes},
             {"name", heard(device) ? Json(Latin1ToUtf8(device.name)) : nullptr},
             {"version", heard(device) ? Json(Latin1ToUtf8(device.version)) : nullptr},
             {"time", device.endedAt ? Json(ReportTimeText(*device.endedAt)) : nullptr},
             {"image", known(context.imageName)},
             {"image_sha256", known(context.imageSha256)},
             {"user", known(context.user)}});
    }
    return report.dump(2);
}

std::string FleetUpgradeReportCsv(std::span<const FleetDevice> devices,
                                  const FleetReportContext& context) {
    std::string csv;
    const std::array<std::string, 14> header{
        "Server Name",   "IP Address", "MAC Address",     "Firmware Version", "Result", "Message",
        "Confirmed",     "Contacted",  "Body Bytes Sent", "Body Bytes",       "Time",   "Image",
        "Image SHA-256", "User"};
    AppendCsvRecord(csv, header);
    for (const FleetDevice& device : devices) {
        const std::array<std::string, 14> record{
            SpreadsheetSafeText(device.name),
            device.ip,
            FleetMacText(device),
            SpreadsheetSafeText(device.version),
            FleetResultName(device),
            FleetUpgradeMessage(device),
            device.confirmed ? "Y" : "N",
            Contacted(device) ? "Y" : "N",
            std::to_string(device.upload.bodyBytesSent),
            std::to_string(device.upload.bodyBytes),
            device.endedAt ? ReportTimeText(*device.endedAt) : std::string(),
            SpreadsheetSafeOwnText(context.imageName),
            context.imageSha256,
            SpreadsheetSafeOwnText(context.user)};
        AppendCsvRecord(csv, record);
    }
    return csv;
}

}  // namespace quorvel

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
    return FleetDeviceStopped(device);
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

// ", 15 left out" when a rollout's stop, or its waves, left devices out.
std::string LeftOutPart(std::span<const FleetDevice> devices) {
    const auto leftOut = std::ranges::count_if(devices, &FleetDevice::leftOut);
    if (leftOut == 0)
        return {};
    return Fill(Tr("OperatorMessages", ", %1 left out"), {std::to_string(leftOut)});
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

// What came of asking a device that took the image for the version expected.
std::string VerifyMessage(const FleetDevice& device) {
    const std::string seconds = std::to_string(device.verifySeconds);
    switch (device.verify) {
        case FleetVerify::kNone:
        case FleetVerify::kVerified:
            break;
        case FleetVerify::kWaiting:
            return Fill(Tr("OperatorMessages", "Took the image: waiting for it to report %1"),
                        {device.expectVersion});
        case FleetVerify::kOtherVersion:
            return Fill(Tr("OperatorMessages",
                           "Not verified: took the image but reports %1, not %2, after %3 s"),
                        {TerminalSafeText(device.versionAfter), device.expectVersion, seconds});
        case FleetVerify::kNotBack:
            return Fill(Tr("OperatorMessages",
                           "Not verified: took the image but did not come back within %1 s"),
                        {seconds});
        case FleetVerify::kStopped:
            return Fill(Tr("OperatorMessages",
                           "Not verified: took the image, stopped before it reported %1"),
                        {device.expectVersion});
    }
    return Fill(Tr("OperatorMessages", "Upgraded and verified: now runs %1"),
                {device.expectVersion});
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

bool FleetDeviceNotVerified(const FleetDevice& device) {
    return device.result == DEV_OK &&
           (device.verify == FleetVerify::kOtherVersion || device.verify == FleetVerify::kNotBack);
}

bool FleetDeviceFailed(const FleetDevice& device) {
    if (device.skipped || device.wouldGo || device.leftOut)
        return false;
    return (device.result != DEV_OK && device.result != DEV_STOPPED) ||
           FleetDeviceNotVerified(device);
}

bool FleetDeviceDone(const FleetDevice& device) {
    return !device.skipped && !device.wouldGo && !device.leftOut && device.result == DEV_OK &&
           (device.verify == FleetVerify::kNone || device.verify == FleetVerify::kVerified);
}

bool FleetDeviceStopped(const FleetDevice& device) {
    if (device.skipped || device.leftOut)
        return false;
    return device.result == DEV_STOPPED ||
           (device.result == DEV_OK &&
            (device.verify == FleetVerify::kStopped || device.verify == FleetVerify::kWaiting));
}

bool FleetDeviceStoppedInBody(const FleetDevice& device) {
    return Stopped(device) &&
           (device.result == DEV_OK || device.upload.stage == UploadStage::kMidBody ||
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
    if (device.leftOut)
        return device.leftOutReason;
    if (auto notSent = NotSentMessage(device))
        return *notSent;
    if (device.result == DEV_OK && device.verify != FleetVerify::kNone)
        return VerifyMessage(device);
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
    if (device.leftOut)
        return kLeftOutResultName;
    if (device.result == DEV_OK) {
        switch (device.verify) {
            case FleetVerify::kNone:
                break;
            case FleetVerify::kVerified:
                return kVerifiedResultName;
            case FleetVerify::kOtherVersion:
                return kOtherVersionResultName;
            case FleetVerify::kNotBack:
                return kNotBackResultName;
            case FleetVerify::kWaiting:
            case FleetVerify::kStopped:
                return kNotVerifiedResultName;
        }
    }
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
           LeftOutPart(devices) + UnlistedPart(devices);
}

std::string FleetRolloutSummary(std::span<const FleetDevice> devices) {
    const auto kind = [&](FleetVerify verify) {
        return std::ranges::count_if(devices, [&](const FleetDevice& d) {
            return FleetDeviceNotVerified(d) && d.verify == verify;
        });
    };
    const auto other = kind(FleetVerify::kOtherVersion);
    const auto notBack = kind(FleetVerify::kNotBack);
    const auto failed = std::ranges::count_if(devices, FailedInSummary);
    std::string text = Fill(
        Tr("OperatorMessages", "%1 verified, %2 skipped, %3 failed"),
        {Count(devices, FleetDeviceDone),
         Count(devices, [](const FleetDevice& d) { return d.skipped; }), std::to_string(failed)});
    if (other + notBack > 0)
        text += Fill(Tr("OperatorMessages",
                        " (%1 reported another version, %2 did not come back, %3 other)"),
                     {std::to_string(other), std::to_string(notBack),
                      std::to_string(failed - other - notBack)});
    return text + UpgradeStoppedPart(devices) + LeftOutPart(devices) + UnlistedPart(devices);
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
        if (context.rollout) {
            const auto at = [](const auto& time) {
                return time ? Json(ReportTimeText(*time)) : Json();
            };
            auto& entry = report.back();
            entry["expected_version"] = known(device.expectVersion);
            entry["version_after"] =
                device.versionAfter.empty() ? Json() : Json(Latin1ToUtf8(device.versionAfter));
            entry["ip_after"] = known(device.ipAfter);
            entry["wave"] = device.wave > 0 ? Json(device.wave) : Json();
            entry["uploaded_at"] = at(device.uploadedAt);
            entry["verified_at"] =
                device.verify == FleetVerify::kVerified ? at(device.endedAt) : Json();
        }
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
    const std::array<std::string, 6> rolloutHeader{
        "Expected Version", "Version After", "IP Address After", "Wave", "Uploaded", "Verified"};
    if (context.rollout) {
        std::vector<std::string> both(header.begin(), header.end());
        both.insert(both.end(), rolloutHeader.begin(), rolloutHeader.end());
        AppendCsvRecord(csv, both);
    } else {
        AppendCsvRecord(csv, header);
    }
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
        if (!context.rollout) {
            AppendCsvRecord(csv, record);
            continue;
        }
        const auto at = [](const auto& time) {
            return time ? ReportTimeText(*time) : std::string();
        };
        std::vector<std::string> both(record.begin(), record.end());
        both.insert(
            both.end(),
            {SpreadsheetSafeOwnText(device.expectVersion), SpreadsheetSafeText(device.versionAfter),
             device.ipAfter, device.wave > 0 ? std::to_string(device.wave) : std::string(),
             at(device.uploadedAt),
             device.verify == FleetVerify::kVerified ? at(device.endedAt) : std::string()});
        AppendCsvRecord(csv, both);
    }
    return csv;
}

}  // namespace quorvel

namespace quorvel {

std::optional<std::vector<std::string>> DevicesToRetry(std::string_view reportJson,
                                                       std::string& error) {
    const auto report = nlohmann::json::parse(reportJson, nullptr, false);
    if (report.is_discarded() || !report.is_array()) {
        error = "not a JSON array of devices";
        return std::nullopt;
    }
    std::vector<std::string> devices;
    for (const auto& entry : report) {
        const auto text = [&](const char* key) {
            const auto found = entry.is_object() ? entry.find(key) : entry.end();
            return found != entry.end() && found->is_string() ? found->get<std::string>()
                                                              : std::string();
        };
        const std::string result = text("result");
        if (result.empty()) {
            error = "a device without its result";
            return std::nullopt;
        }
        if (result == "DEV_OK" || result == kVerifiedResultName || result == kSkippedResultName ||
            result == kWouldUpgradeResultName)
            continue;
        std::string name = text("mac");
        if (name.empty())
            name = text("ip");
        if (name.empty()) {
            error = "a device with neither a MAC nor an IP address";
            return std::nullopt;
        }
        devices.push_back(std::move(name));
    }
    return devices;
}

std::vector<Ipv4Bytes> NoteUpgradedDevices(DeviceTable& table,
                                           std::span<const FleetDevice> devices) {
    std::vector<Ipv4Bytes> restarting;
    for (const FleetDevice& device : devices) {
        if (!device.mac || device.skipped || device.wouldGo || device.result != DEV_OK)
            continue;
        if (device.verify == FleetVerify::kNone) {
            const auto address = ParseDottedAddress(device.ip);
            if (table.HoldDevice(*device.mac, DeviceHold::kRestarting) && address)
                restarting.push_back(*address);
            continue;
        }
        if (const auto address = ParseDottedAddress(device.ipAfter);
            address && !device.versionAfter.empty())
            table.NoteHeardElsewhere(*device.mac, device.versionAfter, *address);
        if (device.verify != FleetVerify::kVerified)
            table.HoldDevice(*device.mac, DeviceHold::kNotVerified);
    }
    return restarting;
}

}  // namespace quorvel

#pragma once

// One device of a job on many devices (an upgrade, a reboot), from the name
// the operator gave it to its outcome, and the words and reports both front
// ends give of such a job.

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/firmware_upload.h"
#include "frontend/device_finder.h"
#include "frontend/device_password.h"
#include "protocol/device_record.h"
#include "protocol/device_table.h"
#include "protocol/result_code.h"

namespace quorvel {

// How a device that took an image showed it runs the version expected.
enum class FleetVerify {
    kNone,          // not asked for, or the device took no image
    kWaiting,       // took the image; asked for again until it reports the version
    kVerified,      // reported the version expected
    kOtherVersion,  // answered, but with another version until the timeout
    kNotBack,       // did not answer within the timeout
    kStopped,       // a stop came before it reported the version
};

struct FleetDevice {
    std::optional<MacBytes> mac;  // unknown for an address not searched for or not found
    std::string ip;               // unknown for a MAC address not found
    std::string name;             // Latin-1, as the device sends it
    std::string version;          // Latin-1, as the device sends it
    int portCount = 0;
    bool passwordSet = false;
    bool found = false;
    bool skipped = false;              // left alone: it has the version to skip
    DevResult result = DEV_NO_ANSWER;  // of the job, or why it did not go
    bool confirmed = false;            // an upload's DEV_OK the device signalled
    // How far the upload got (the body's length, from an upgrade's start):
    // a stopped device may hold part of the image, or all of it.
    UploadReceipt upload;
    // A dry run found that the job would go to the device; nothing was sent.
    bool wouldGo = false;
    // The result's words with what the client that sent the command knew
    // (why nothing could be sent); empty: the result's own words.
    std::string resultMessage;
    DevicePassword password;  // the one the job proves; empty: none
    // More than one: that many devices answer at ip, so anything sent there
    // could reach any of them; nothing is sent.
    std::size_t sharers = 0;
    // Not found by a search whose list was full with this many devices: it
    // may have answered and been cut.
    int keptWhenFull = 0;
    // Heard by the search (mac and ip as its reply named them) when its list
    // was full, and in no list the job searched: nothing went to it.
    bool unlisted = false;
    // A worker of the job's last run took the device up.
    bool began = false;
    // When the job's last run ended the device; unset before.
    std::optional<std::chrono::system_clock::time_point> endedAt;

    // With a version expected of the devices that take the image: whether
    // this one has shown it, the version (UTF-8) and how long it had.
    FleetVerify verify = FleetVerify::kNone;
    std::string expectVersion;
    int verifySeconds = 0;
    // What the device reported to the last look for it after taking the
    // image (Latin-1, as sent), and where it answered from; empty: it was
    // silent then (restarting, or never back).
    std::string versionAfter;
    std::string ipAfter;
    // When the device had taken the whole image.
    std::optional<std::chrono::system_clock::time_point> uploadedAt;
    // The wave of a rollout in waves the device belongs to, from 1; 0: none.
    int wave = 0;
    // The rollout ended before the device's turn: nothing was sent to it,
    // for the reason given.
    bool leftOut = false;
    std::string leftOutReason;
};

// The result name the report gives a device left alone by the version to skip.
inline constexpr const char* kSkippedResultName = "SKIPPED";
// The result name the report gives a device that shares its address.
inline constexpr const char* kSharedAddressResultName = "SHARED_ADDRESS";
// The result name the report gives a device heard beyond a full list.
inline constexpr const char* kListFullResultName = "LIST_FULL";
// The result name a dry run's report gives a device the upgrade would go to.
inline constexpr const char* kWouldUpgradeResultName = "WOULD_UPGRADE";
// The result names of a device that took the image and was asked for the
// version expected: it reported it; it reported another one until the
// timeout; it did not answer within the timeout; a stop came first.
inline constexpr const char* kVerifiedResultName = "VERIFIED";
inline constexpr const char* kOtherVersionResultName = "OTHER_VERSION";
inline constexpr const char* kNotBackResultName = "NOT_BACK";
inline constexpr const char* kNotVerifiedResultName = "NOT_VERIFIED";
// The result name of a device a rollout's stop left out.
inline constexpr const char* kLeftOutResultName = "LEFT_OUT";

// A device as found by a search, with its record's texts.
FleetDevice FleetDeviceOf(const DeviceSnapshot& snapshot);
// A device heard beyond a full list of kept devices.
FleetDevice UnlistedFleetDevice(const UnkeptDevice& heard, int kept);

bool SharesAddress(const FleetDevice& device);
// Whether an upload goes to the device: found, neither skipped nor sharing
// its address (a TCP upload there could reach either device).
bool GoesToDevice(const FleetDevice& device);
// Whether a command goes to the device: found. A command names the device
// by its MAC address, so a shared address does not keep it from the device.
bool CommandGoesToDevice(const FleetDevice& device);
// Ended otherwise than done, skipped, stopped or left out: also a device
// that took the image but did not show the version expected.
bool FleetDeviceFailed(const FleetDevice& device);
// Done as asked: the device answered the command, or took the image (and
// reported the version expected, when one was).
bool FleetDeviceDone(const FleetDevice& device);
// Stopped: before the job reached it, during its upload, or after it took
// the image but before it reported the version expected.
bool FleetDeviceStopped(const FleetDevice& device);
// Took the image but did not report the version expected.
bool FleetDeviceNotVerified(const FleetDevice& device);
// Stopped after some or all of the image's body was sent: the device may
// hold part of it, or all of it.
bool FleetDeviceStoppedInBody(const FleetDevice& device);
// The device as a command takes it.
SelectedDevice AsSelectedDevice(const FleetDevice& device);
// The MAC address as the list shows it, empty when unknown.
std::string FleetMacText(const FleetDevice& device);

// What came of the device, in the words of the single-device messages
// ("Firmware upgrade successful!", "Invalid password!"); a device's own
// texts in it are made safe to print.
std::string FleetUpgradeMessage(const FleetDevice& device);
std::string FleetCommandMessage(const FleetDevice& device);
// The upgrade report's name for it: the result code's name, SKIPPED,
// SHARED_ADDRESS, LIST_FULL, or in a dry run WOULD_UPGRADE.
std::string FleetResultName(const FleetDevice& device);

// "5 upgraded, 1 skipped, 2 failed", with ", 3 stopped" when some were, and
// how many of those had image bytes sent (", 3 stopped (2 after image bytes
// were sent)"), and ", 76 not reached (the list was full)" for the devices
// heard beyond a full list (which are not counted as failed there).
std::string FleetUpgradeSummary(std::span<const FleetDevice> devices);
// A dry run's: "Dry run, nothing sent: 5 would be upgraded, 1 skipped, 2
// failed", with the part of the devices heard beyond a full list.
std::string FleetDryRunSummary(std::span<const FleetDevice> devices);
// A verified rollout's: "5 verified, 1 skipped, 2 failed (1 reports another
// version, 1 did not come back)", with the stopped part and ", 40 left
// out" for the devices a rollout's stop left out.
std::string FleetRolloutSummary(std::span<const FleetDevice> devices);
// "5 rebooted, 2 failed", with the same parts.
std::string FleetRebootSummary(std::span<const FleetDevice> devices);

// What a report tells beside each device: the image an upgrade sent and
// who ran the job. Empty texts are not known.
struct FleetReportContext {
    std::string imageName;  // the file's name, without its folders
    // The reports tell each device's version after, wave and times of
    // upload and verification (a rollout verified or in waves).
    bool rollout = false;
    std::string imageSha256;  // of the whole file, lower-case hexadecimal
    std::string user;         // the local user's name
};

// The name of the user the program runs as, or empty when none is known.
std::string LocalUserName();

// "2026-03-01T14:05:09Z": a time in UTC, to the second.
std::string ReportTimeText(std::chrono::system_clock::time_point time);

// The report of an upgrade: a JSON array, one object per device (mac, ip,
// result, message, confirmed, contacted, body_bytes_sent, body_bytes, then
// name, version, time, image, image_sha256 and user, null where not known;
// a device heard beyond a full list has the result LIST_FULL), indented by
// two, as `quorvel upgrade --json` writes it; and the same as CSV with a
// header row (Time, Image, Image SHA-256 and User last).
std::string FleetUpgradeReportJson(std::span<const FleetDevice> devices,
                                   const FleetReportContext& context = {});
std::string FleetUpgradeReportCsv(std::span<const FleetDevice> devices,
                                  const FleetReportContext& context = {});

// The devices of an upgrade's JSON report that it did not leave upgraded
// (every result but DEV_OK, VERIFIED, SKIPPED and WOULD_UPGRADE), each by
// its MAC address, else its IP address, in the report's order; nothing when
// the text is no such report (error says why).
std::optional<std::vector<std::string>> DevicesToRetry(std::string_view reportJson,
                                                       std::string& error);

// Brings a device table into line with what an upgrade saw of its devices.
// A device heard after taking the image (verified, or with another
// version) takes the version it reported and the address it answered
// from. One that took the image and was not seen running the version
// expected is held as not verified; one that took it with no version
// expected is held as restarting, and its address is given, to be asked
// for its version (ProtocolClient::ConnectRestartedDevices). A device's
// hold keeps it listed through that look-up.
std::vector<Ipv4Bytes> NoteUpgradedDevices(DeviceTable& table,
                                           std::span<const FleetDevice> devices);

}  // namespace quorvel

#pragma once

// Jobs on many devices, shared by both front ends: find the devices named,
// skip those with the version to leave alone, have every password before
// anything is sent, then upload an image to each, or send each a command,
// several at once, telling each device's progress and outcome as it goes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/command_engine.h"
#include "frontend/device_finder.h"
#include "frontend/device_password.h"
#include "frontend/fleet_device.h"
#include "frontend/fleet_search.h"
#include "frontend/password_map.h"
#include "protocol/protocol_client.h"
#include "protocol/result_code.h"

namespace quorvel {

// The devices a job is for, as the operator names them.
struct FleetNames {
    std::vector<DeviceName> names;  // empty with all
    bool all = false;               // every device the broadcast search finds
    bool noSearch = false;          // names are addresses, taken as found unsearched
    int seconds = kSearchSeconds;   // of each round of the broadcast search
    // Rounds the broadcast search may take when more devices answer than
    // the list holds (SearchInRounds); 1: one search, the rest cut.
    int rounds = kMostSearchRounds;
};

// Finds the devices named: the broadcast search in rounds finds every MAC
// address (and every device with all), then the addresses it did not reach
// get the unicast search of the connect command. Each device is listed once,
// in the order named (with all, in the order heard); one not found is listed
// with its name only, and one that shares its address with another is
// marked so. Devices heard beyond the last round's full list are listed
// unlisted (with all, or when named by MAC), so the job tells them apart. notice gets what the
// operator should know while it goes on. DEV_OK; DEV_STOPPED with the
// devices found until then; DEV_SOCKET_ERROR with none.
DevResult FindFleetDevices(ProtocolClient& client, const FleetNames& request,
                           std::vector<FleetDevice>& devices,
                           const std::function<void(const std::string&)>& notice = {},
                           const std::stop_token& stop = {});

// The devices of the table with these MAC addresses, in the order given,
// as the window's selected rows name them; shared addresses marked.
std::vector<FleetDevice> FleetDevicesOf(const DeviceTable& table, std::span<const MacBytes> macs);

// Marks skipped every device that goes to the job and reports exactly this
// firmware version (as the operator typed it, UTF-8).
void SkipVersion(std::span<FleetDevice> devices, const std::string& version);

// Where passwords come from before anyone is asked.
struct FleetPasswords {
    const PasswordMap* map = nullptr;        // by MAC address, first
    const DevicePassword* forAll = nullptr;  // then one for every other device
    // Whether a device found unsearched may have one (nothing says).
    bool noSearch = false;
    // For a command, which reaches a device whose address another shares.
    bool forCommand = false;
};

// Gives every device the job goes to (GoesToDevice, or CommandGoesToDevice
// for a command) its password from the sources; a
// device without one takes the empty one. Returns the indexes of the devices
// that have one the sources did not give: the front end asks for them
// before the job starts.
std::vector<std::size_t> AssignPasswords(std::span<FleetDevice> devices,
                                         const FleetPasswords& sources);

// What a job tells as it goes. Each is called on the thread working on the
// device, so calls for different devices may come at once: the receiver
// serialises them itself. Any may be empty.
struct FleetEvents {
    std::function<void(std::size_t device)> started;
    // 0 to 100, for an upload.
    std::function<void(std::size_t device, int percent)> progress;
    // The device's result (and for an upload, confirmed) is set.
    std::function<void(std::size_t device)> ended;
    // The device took the image and is asked for again until it reports
    // the version expected; ended follows with the verification's outcome.
    std::function<void(std::size_t device)> verifying;
};

// How long a device that took an image has to report the version expected,
// unless told otherwise: a device writes the image to its flash and
// restarts, which takes it a minute or two; five minutes leave room for a
// slow one without leaving a dead one waited for long.
inline constexpr int kVerifySeconds = 300;
// The devices being verified are looked for together, for as long as any
// is awaited, by one broadcast search at a time that ends as soon as every
// one of them has answered, else after kVerifyLookWindow; one begins at most
// once a kVerifyLookPeriod. The search repeats its request every
// kVerifyLookResend: a device back from its restart hears one within about
// that, so a wave waits about that past its last device's return, while the
// window hears a device that answers up to about 2 s late (a busy device, a
// routed link). Each copy costs the client a broadcast and the fleet's
// replies, a fraction of a percent of a core for hundreds of devices. A
// device is settled when the look that heard it ends.
inline constexpr std::chrono::milliseconds kVerifyLookWindow{2000};
inline constexpr std::chrono::milliseconds kVerifyLookResend{500};
inline constexpr std::chrono::milliseconds kVerifyLookPeriod{500};

// One look for the devices answering now, by one exchange for all of them:
// DEV_OK with what answered, DEV_STOPPED or DEV_SOCKET_ERROR.
using FleetLook =
    std::function<DevResult(std::vector<DeviceSnapshot>& heard, const std::stop_token& stop)>;

// A number of devices, or a percentage of some number of them.
struct FleetShare {
    int amount = 0;
    bool percent = false;

    // Of count devices: a percentage rounded up, at most count.
    std::size_t Of(std::size_t count) const;
    // Whether failures pass the share of count devices.
    bool PassedBy(std::size_t failures, std::size_t count) const;
    friend bool operator==(const FleetShare&, const FleetShare&) = default;
};

// "3" or "25%" (0 to 100); nothing otherwise.
std::optional<FleetShare> ParseFleetShare(std::string_view text);
// "1,10%,100%": each wave's share of the devices, counted from the first
// (cumulative), each more than the one before; nothing otherwise.
std::optional<std::vector<FleetShare>> ParseFleetWaves(std::string_view text);
// Where each wave of count devices ends: the cumulative shares, each at
// least one more than the wave before while devices remain. The devices
// past the last end are in no wave.
std::vector<std::size_t> FleetWaveEnds(std::span<const FleetShare> waves, std::size_t count);
// The wave, from 1, of each of count devices in the order they go; 0 for
// those past the last wave, which a rollout leaves out.
std::vector<int> FleetWaveNumbers(std::span<const FleetShare> waves, std::size_t count);
// The words of a device in no wave, left out.
std::string FleetNoWaveReason();

// What a wave of a rollout did, and what the next one holds: what the
// operator is asked about before the next begins.
struct FleetWaveEnd {
    int wave = 0;                 // the wave that ended, from 1
    std::size_t devices = 0;      // in it
    std::size_t done = 0;         // of them: upgraded (and verified, when asked)
    std::size_t failed = 0;       // of them
    std::size_t nextDevices = 0;  // in wave + 1
};

// How an upgrade goes beyond sending the image.
struct FleetRollout {
    // The version (UTF-8) each device that takes the image must then report
    // (asked by its MAC address, wherever it answers) within verifySeconds;
    // empty: the image taken is the end.
    std::string expectVersion;
    int verifySeconds = kVerifySeconds;
    // The devices the upgrade goes to, in waves; empty: one wave of all.
    // The next wave begins once every device of the one before has ended.
    std::vector<FleetShare> waves;
    // In waves: once a wave's failures pass this share of it, no further
    // upload begins (those under way finish and are verified), and every
    // device not reached is left out.
    FleetShare maxFailures{};
    // Between waves.
    std::chrono::milliseconds wavePause{0};
    // Between the beginnings of two looks for the devices being verified,
    // at least.
    std::chrono::milliseconds lookPeriod = kVerifyLookPeriod;
    // Asked on the job's thread before each wave after the first (after
    // the pause): false leaves that wave and the later ones out. May wait
    // for an answer: it returns soon once the run's stop is requested.
    std::function<bool(const FleetWaveEnd&)> beforeWave;

    bool Verifies() const { return !expectVersion.empty(); }
    bool InWaves() const { return !waves.empty(); }
};

// Uploads body to every device the job goes to, at most parallel at once,
// each proving its own password. The devices it does not go to end first,
// in order. A stop request resets the uploads under way; the devices not
// begun end DEV_STOPPED untouched. Each device's upload tells how far its
// upload got. body, the client's secret, settings and clock are only read.
void UpgradeFleet(std::span<FleetDevice> devices, std::span<const std::uint8_t> body,
                  ProtocolClient& client, std::size_t parallel, const FleetEvents& events = {},
                  const std::stop_token& stop = {});

// Sends action to every device the job goes to, at most parallel at once,
// each through a client of its own (ProtocolClient::MakeSibling) addressed as
// client's table addresses it, with its own login. Devices not begun when
// stop is requested end DEV_STOPPED untouched.
void CommandFleet(std::span<FleetDevice> devices, const DeviceAction& action,
                  const ProtocolClient& client, std::size_t parallel,
                  const FleetEvents& events = {}, const std::stop_token& stop = {});

// Which devices a run of a job takes up.
enum class FleetPass {
    kAll,  // every device: the job's first run
    // Those that failed, or that a stop cut off once begun (a device may
    // hold part of an image, or have taken a command), and that the job can
    // reach: "Retry failed".
    kFailed,
    kStopped,  // those a stop kept from beginning: "Resume"

};

// How a job's devices ended.
struct FleetCounts {
    std::size_t total = 0;
    std::size_t done = 0;  // upgraded (and verified), or answered the command
    std::size_t skipped = 0;
    std::size_t failed = 0;     // not the ones heard beyond a full list
    std::size_t stopped = 0;    // begun or not
    std::size_t unreached = 0;  // heard beyond a full list
    std::size_t leftOut = 0;    // by a rollout's stop, or in no wave
};

// One job on many devices, as both front ends run it: an upgrade with one
// image, or one command (a reboot). The front end only asks and shows:
//  1. preparation: Find the devices named (or Take those chosen), Skip a
//     version, AssignPasswords, which says which devices still need one;
//  2. Run, with events and a stop, first for every device, then again for
//     those that failed or were stopped;
//  3. Counts, Summary and the reports.
// The job owns its devices; a run writes them from its workers, so the
// front end reads them between runs, or through the events.
class FleetJob {
public:
    using WallClock = std::function<std::chrono::system_clock::time_point()>;

    // body must outlive the job. report names the image in the reports.
    static FleetJob Upgrade(std::span<const std::uint8_t> body, FleetReportContext report);
    static FleetJob Command(std::shared_ptr<const DeviceAction> action,
                            FleetReportContext report = {});

    bool IsUpgrade() const { return action_ == nullptr; }

    // Finds the devices named, as FindFleetDevices does.
    DevResult Find(ProtocolClient& client, const FleetNames& request,
                   const std::function<void(const std::string&)>& notice = {},
                   const std::stop_token& stop = {});
    // Takes the devices chosen (FleetDevicesOf a table).
    void Take(std::vector<FleetDevice> devices);
    // An upgrade leaves alone every device that reports exactly this version
    // (UTF-8); empty: none. A command skips nothing.
    void Skip(const std::string& version);
    // Gives the devices of the pass their passwords from the sources
    // (forCommand follows the job's kind); returns the indexes of those that
    // have a password the sources did not give, to ask for before Run.
    std::vector<std::size_t> AssignPasswords(FleetPasswords sources,
                                             FleetPass pass = FleetPass::kAll);
    void SetPassword(std::size_t device, DevicePassword password);
    // Forgets every password given: they are for one run.
    void ForgetPasswords();

    // The indexes of the devices a run of pass takes up; none for a retry
    // or a resume before the first run.
    std::vector<std::size_t> Members(FleetPass pass) const;
    // Runs the job on the pass's devices, at most parallel at once; the
    // other devices keep their outcomes and get no events. Each device
    // ended is stamped with the wall clock's time.
    void Run(ProtocolClient& client, std::size_t parallel, const FleetEvents& events = {},
             const std::stop_token& stop = {}, FleetPass pass = FleetPass::kAll);
    bool HasRun() const { return hasRun_; }

    std::span<FleetDevice> Devices() { return devices_; }
    std::span<const FleetDevice> Devices() const { return devices_; }
    FleetCounts Counts() const;
    // "5 upgraded, 1 skipped, 2 failed" or "5 rebooted, 2 failed", with
    // their stopped and unreached parts.
    std::string Summary() const;
    // What came of one device, in the words of the job's kind.
    std::string Message(const FleetDevice& device) const;
    // The upgrade's report of every device (FleetUpgradeReportJson, ...Csv).
    std::string ReportJson() const;
    std::string ReportCsv() const;
    const FleetReportContext& ReportContext() const { return report_; }

    // The time each device's end is stamped with; the system's by default.
    void SetWallClock(WallClock clock) { wallClock_ = std::move(clock); }
    // Verification and waves of an upgrade; none by default. The reports
    // then tell each device's version after, wave and times.
    void SetRollout(FleetRollout rollout);
    const FleetRollout& Rollout() const { return rollout_; }
    // How devices being verified are looked for; by default a broadcast
    // search of kVerifyLookWindow, its request repeated every
    // kVerifyLookResend, by a client of the run's own (MakeSibling).
    void SetLook(FleetLook look) { look_ = std::move(look); }

private:
    FleetJob(std::span<const std::uint8_t> body, std::shared_ptr<const DeviceAction> action,
             FleetReportContext report);
    bool Reaches(const FleetDevice& device) const;
    void RunRollout(ProtocolClient& client, std::span<const std::size_t> members,
                    std::size_t parallel, const FleetEvents& events, const std::stop_token& stop);
    // Uploads to the devices of wave number and verifies them; returns why
    // the rest of the rollout is left out when its failures passed the
    // limit, else nothing.
    std::string UploadAndVerify(ProtocolClient& client, std::span<const std::size_t> wave,
                                int number, std::size_t parallel, const FleetEvents& events,
                                const std::stop_token& stop);

    std::vector<FleetDevice> devices_;
    std::span<const std::uint8_t> body_;
    std::shared_ptr<const DeviceAction> action_;
    FleetReportContext report_;
    WallClock wallClock_ = [] { return std::chrono::system_clock::now(); };
    bool hasRun_ = false;
    FleetRollout rollout_;
    FleetLook look_;
};

}  // namespace quorvel

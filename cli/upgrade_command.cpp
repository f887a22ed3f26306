/*
 * Defines the upgrade subcommand, whose operands are DEVICE... FILE, and sends each run down one
 * of two paths. Run first checks the rollout options and the conflicts between them. Any second
 * device or fleet-only option builds a FleetUpgradeRequest for RunFleetUpgrade. Otherwise RunOne
 * upgrades a single device: it parses the device, reads the password file, loads and checks the
 * image, and opens a protocol client. It then finds the device unless --no-search is given, and
 * runs the upgrade action through RunDeviceCommand. The hooks it passes there ask for the password
 * and show the upload's progress. The footer describes both paths and their exit statuses to the
 * user.
 */
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <optional>
#include <thread>

#include "cli/command_list.h"
#include "cli/device_table_output.h"
#include "cli/exit_status.h"
#include "cli/fleet_upgrade.h"
#include "cli/global_options.h"
#include "cli/password_input.h"
#include "cli/result_report.h"
#include "cli/search_options.h"
#include "cli/stop_signals.h"
#include "cli/upload_progress.h"
#include "firmware/firmware_image.h"
#include "firmware/upgrade_firmware.h"
#include "frontend/command_engine.h"
#include "frontend/device_finder.h"
#include "frontend/fleet_job.h"
#include "frontend/operator_messages.h"
#include "protocol/device_table.h"
#include "protocol/ipv4.h"

namespace quorvel {
namespace {

// Only Footer returns this text; it is user help, and its example figures are not read by the code
// here.
constexpr const char* kFooter =
    R"(DEVICE is found as the other device commands find it, and its password is
asked for on the terminal when it has one (or read from --password-file).
With --no-search, DEVICE must be an IPv4 address: the image goes straight
to it, with the password from --password-file or the empty one.

The upload goes over TCP to the device's port (--port). Progress shows as a
bar on a terminal, else as lines "upload: N%". Once uploads run, Ctrl-Z
cannot pause them (a device would take the pause for the image's end).

A device has the image once it has acknowledged every body byte and then
said so; one that ends the body early (during a pause on the network, say)
fails the upload. A device that takes every byte but never says so is
reported with "Firmware upgrade successful!" and the note that the device
did not confirm it within 20 s.

Exit status: 0 "Firmware upgrade successful!"; 2 "Device not found or no
power!"; 4 "File does not exist!"; 5 "Unknown file format!"; 6 "Connect
device error!"; 7 "File tramsmit error or password error!" (a wrong password
shows as a failed transfer); 9 more than one device answers at the
device's address, so nothing is sent ("10.0.0.7 is answered by 2 devices:
not upgraded"); 64 bad arguments; 70 internal failure; 78 missing or
malformed secret.

Many devices: give several DEVICEs before FILE, or --all for every device
the broadcast search finds. They are found once, every password is had
before the first upload (--password-map, else --password-file, else asked
for each device that has one), and --parallel uploads run at once, each
on its own connection; a device that fails leaves the others going. A
terminal shows a line per running upload; otherwise a line per device as
it ends ("MAC  IP  message"). A summary follows ("6 upgraded, 1 skipped,
2 failed"), and each failed device's line on stderr. --json writes instead
an array of {"mac", "ip", "result", "message", "confirmed", "contacted",
"body_bytes_sent", "body_bytes", "name", "version", "time", "image",
"image_sha256", "user"}: result is the
result code's name (DEV_OK, DEV_NO_ANSWER for a device not found,
DEV_CONNECT_ERROR, DEV_TRANSFER_ERROR, DEV_STOPPED), SKIPPED for a device
--skip-firmware left alone, SHARED_ADDRESS for a device whose address
another device answers at too: an upload there could reach either, so none
goes ("10.0.0.7 is answered by 2 devices: not upgraded"), or LIST_FULL for
a device heard beyond a full list (below); confirmed is true
when the device said it had the image, false otherwise (also for a DEV_OK
taken in silence). contacted is true once a connection to the device was
attempted; body_bytes_sent counts the body bytes handed to the connection
(the device holds at most these), of body_bytes. name and version are
the device's as the search heard them (null when not searched or not
found), time when its outcome came (UTC, "2026-03-01T14:05:09Z"; null in
a dry run), image and image_sha256 the image file's name and the SHA-256
digest of its contents, user the local user who ran it. A --json report stopped
during the search is still written: the devices found so far, all
DEV_STOPPED. The image is checked before anything is sent (4, 5 as above).

A stopped upload says how far it had got, on every device's line, in the
report and for one device: "Upgrade stopped." (never contacted), "Upgrade
stopped before any of the image was sent.", "Upgrade stopped after N of M
bytes: the device may hold part of the image.", or "Upgrade stopped while
waiting for the device, after all M bytes were sent: the device may hold
the new image." The summary counts the last two apart: 3 stopped (2 after
image bytes were sent).

DEVICEs given by address that the broadcast search did not find (all of
them when none is a MAC address) are asked all at once, in one look-up of
5 s that hears every device answering at each address, while "Looking for
N devices by address..." shows on stderr.

The device list holds 1024 devices. When more answer the broadcast search,
it runs again without the devices heard so far, so the others take the
slots, until a search's list is not full (stderr: "More devices answered
than the list holds (1024 kept, 976 more): searching again without the
devices found"); every device heard then goes to the one job and the one
report. --rounds N searches N times at most. Devices still beyond the list
after the last search are reached by nothing: stderr says how many ("More
devices answered than the list holds: 1024 kept, 76 more answered"), each
is reported by its MAC address with the result LIST_FULL and the message
"Not reached: more devices answered than the list holds", with the number
kept; the summary counts them as not reached, and the exit status is 9. A DEVICE not found while the list was full has the message "Not
found: more devices answered than the list holds", with the number kept.

Exit status: 0 every device upgraded or skipped; 9 some device failed or
was not reached;
130 stopped ("Upgrade stopped."); 2 --all found no device; 64, 70, 78 as
above. One DEVICE without --all, --json, --dry-run, --skip-firmware or
--password-map is the single upgrade above.

--dry-run does all the upgrade does before its first upload (checks the
image, finds the devices, skips --skip-firmware's version, refuses a shared
address, has the password of every device that has one, without asking
at a terminal), then reports instead of uploading: "Would be upgraded."
(WOULD_UPGRADE in --json) for each device the upgrade would go to, the
others as the upgrade would report them. Nothing but the searches goes to
any device. Its exit status is the upgrade's for what is known before an
upload: 9 when some device would fail, else 0 (or 2, 4, 5, 64, 78).

--password-map FILE: lines "MAC password" (02-51-0D-00-00-0C pw; either
case, "-" or ":"); blank lines and lines starting with # are skipped. A
malformed line is a usage error naming its number. Keep the file readable
by you alone (chmod 600): the tool warns otherwise.

--password-map - and --password-file - read standard input (a pipe or a
file, never a terminal), so a program that runs the tool hands the
passwords over without a file or the command line; only one of them can.

--expect-version VERSION: a device that took the image is asked again, by
its MAC address (wherever it answers, after its restart), until it reports
VERSION, for at most --verify-timeout SECONDS (300 by default: a device
writes the image and restarts in a minute or two). Devices already at
VERSION are skipped. The devices awaited are looked for together, by
broadcast searches of up to 2 s (a device answering late is still heard)
that repeat their request every half second and end once all have answered;
they hold no upload slot. Results: VERIFIED "Upgraded and verified: now
runs VERSION"; OTHER_VERSION (it reports another version, named, until the
timeout); NOT_BACK (not heard within the timeout); NOT_VERIFIED (stopped
first: the image stays, exit 130). The report adds expected_version,
version_after, ip_after, wave, uploaded_at and verified_at (when the search
that heard VERSION ended).

--waves LIST: counts or percentages (rounded up, a wave takes at least one
device) of the devices to upgrade, counted from the first: 1,10%,100% is one
device, then up to 10% of them, then the rest; devices past the last wave
are left out. A wave starts once every device of the one before is verified
or has failed, and --wave-pause SECONDS after it. --max-failures N or P% (of
the wave; 0 by default) stops the rollout once a wave's failures pass it:
no further upload starts, those under way finish and are verified, and the
devices not reached get nothing, LEFT_OUT with the reason. --dry-run gives
each device its wave, and those past the last wave LEFT_OUT.

--retry REPORT: the devices of an earlier --json report whose result was
neither DEV_OK, VERIFIED nor SKIPPED, found again by MAC address (else IP
address); give FILE alone.

Examples:
  Upgrade the device at 192.168.1.20 (its password is asked for):
    quorvel upgrade 192.168.1.20 firmware.hex
  Upgrade one device by MAC and two by address, passwords from a map:
    quorvel upgrade 02-51-0D-00-00-0C 10.0.0.7 10.0.0.8 fw.hex --password-map pw.map
  Upgrade every device not yet on 2.2.1, four at a time, with a JSON report:
    quorvel upgrade --all fw.hex --skip-firmware 2.2.1 --parallel 4 --json
  Upgrade every device to 2.2.1 in waves, verified, then retry the failed:
    quorvel upgrade --all fw.hex --expect-version 2.2.1 --waves 1,10%,100% --json > r.json
    quorvel upgrade fw.hex --retry r.json --expect-version 2.2.1)";

// The devices and the image in one list, as cp takes its target last.
constexpr const char* kOperands = "DEVICE... FILE";

// CLI11 marks a list with "...", which would read "DEVICE... FILE..." here.
class OperandsFormatter final : public CLI::Formatter {
public:
    // This matches the operand's own name, so only the DEVICE... FILE positional is rewritten; the
    // brackets show that DEVICE may be left out, as with --all or --retry, while FILE may not.
    std::string make_option_usage(const CLI::Option* option) const override {
        if (option->get_name(true) == kOperands)
            return "[DEVICE...] FILE";
        return CLI::Formatter::make_option_usage(option);
    }
    // In the options list the operand gets only REQUIRED beside it, without the list marker CLI11
    // would add.
    std::string make_option_opts(const CLI::Option* option) const override {
        if (option->get_name(true) == kOperands)
            return " REQUIRED";
        return CLI::Formatter::make_option_opts(option);
    }
};

// hardware_concurrency may return 0 when the count is unknown; taking the max with 1u keeps the
// default at one upload or more.
std::size_t DefaultParallel() {
    return std::max(1u, std::thread::hardware_concurrency());
}

// Uploads a firmware image file to one device, or to many.
class UpgradeCommand final : public Command {
public:
    std::string Name() const override { return "upgrade"; }
    std::string Description() const override {
        return "Upload a firmware image file to devices (asks for their passwords)";
    }

    std::string Footer() const override { return kFooter; }

    void AddOptions(CLI::App& subcommand) override {
        // The new formatter copies the existing column width, so the help layout stays the same
        // apart from the operand's two overrides.
        auto formatter = std::make_shared<OperandsFormatter>();
        formatter->column_width(subcommand.get_formatter()->get_column_width());
        subcommand.formatter(formatter);
        // One required list holds the devices and then the image file; Run later takes the last
        // element as FILE and the rest as devices.
        subcommand
            .add_option(kOperands, operands_,
                        "Each device's IPv4 address, or its MAC address to find it by "
                        "broadcast, then the firmware image file (.hex)")
            ->required();
        auto* noSearch = subcommand.add_flag(
            "--no-search", noSearch_,
            "Upload straight to each DEVICE, an IPv4 address, without searching");
        AddDeviceOptions(subcommand, seconds_, passwordFile_);
        auto* all = subcommand.add_flag(
            "--all", all_, "Upgrade every device the broadcast search of --seconds finds");
        AddSearchRoundsOption(subcommand, rounds_);
        // The Option pointer is kept because an empty VERSION is still a given value: Run tests
        // skipOption_->count(), not whether skipFirmware_ is empty.
        skipOption_ = subcommand
                          .add_option("--skip-firmware", skipFirmware_,
                                      "Leave the devices whose listed firmware version is VERSION "
                                      "(reported as SKIPPED)")
                          ->type_name("VERSION");
        subcommand
            .add_option("--parallel", parallel_,
                        "How many uploads run at once (default: the number of cores)")
            ->check(CLI::Range(1, 1024))
            ->type_name("N");
        auto* map = subcommand
                        .add_option("--password-map", passwordMap_,
                                    "Read passwords from lines 'MAC password', from standard "
                                    "input with - (before --password-file and the prompt)")
                        ->type_name("FILE");
        subcommand.add_flag("--json", json_, "Write a JSON report of every device to stdout");
        subcommand.add_flag("--dry-run", dryRun_,
                            "Find the devices and check everything as the upgrade would, then "
                            "say what it would do to each without sending anything");
        // The pointer is kept so that TakeRollout can tell an empty --expect-version, which it
        // refuses, from an absent one, and so that --verify-timeout can require it.
        expectOption_ =
            subcommand
                .add_option("--expect-version", expectVersion_,
                            "After its upload, ask each device again (by its MAC address) until "
                            "it reports VERSION; devices already at VERSION are skipped")
                ->type_name("VERSION");
        // needs makes CLI11 reject --verify-timeout without --expect-version; the range check
        // applies to a given value, not to the default kVerifySeconds.
        subcommand
            .add_option("--verify-timeout", verifySeconds_,
                        "How long a device has to report --expect-version's VERSION after its "
                        "upload (default: 300, time for its restart)")
            ->check(CLI::Range(1, kLongestWaitSeconds))
            ->type_name("SECONDS")
            ->needs(expectOption_);
        auto* waves =
            subcommand
                .add_option("--waves", waves_,
                            "Upgrade in waves, each a count or a percentage of the devices counted "
                            "from the first, e.g. 1,10%,100%")
                ->type_name("LIST");
        // The value is kept as text and parsed in TakeRollout, so a malformed share is reported by
        // Run as a usage error and not by CLI11.
        subcommand
            .add_option("--max-failures", maxFailures_,
                        "Stop the rollout after a wave where more devices than N (or P% of the "
                        "wave) failed (default: 0)")
            ->type_name("N|P%")
            ->needs(waves);
        subcommand.add_option("--wave-pause", wavePause_, "Wait this long between waves")
            ->check(CLI::Range(0, kLongestWaitSeconds))
            ->type_name("SECONDS")
            ->needs(waves);
        auto* retry = subcommand
                          .add_option("--retry", retryReport_,
                                      "Upgrade only the devices an earlier --json report did not "
                                      "leave upgraded or skipped (give FILE alone)")
                          ->type_name("REPORT");
        // --no-search sends to a typed address without a broadcast search, so options that work
        // from the search's list or from MAC addresses cannot go with it: --all, --skip-firmware,
        // --password-map and --expect-version.
        noSearch->excludes(all)->excludes(skipOption_)->excludes(map)->excludes(expectOption_);
        // --retry takes its devices from the report and finds them again, so it cannot be combined
        // with --all or with --no-search.
        retry->excludes(all)->excludes(noSearch);
    }

    // The rollout's options, or the reason they cannot be taken.
    std::optional<std::string> TakeRollout(FleetRollout& rollout) const {
        // count is tested, not the string, so that --expect-version "" is refused instead of
        // quietly meaning no verification.
        if (expectOption_->count() > 0) {
            if (expectVersion_.empty())
                return "--expect-version: give the version the devices must report";
            rollout.expectVersion = expectVersion_;
            rollout.verifySeconds = verifySeconds_;
        }
        // An empty waves_ means --waves was not given, and rollout.waves keeps its default; a list
        // that ParseFleetWaves rejects becomes a usage message quoting what was typed.
        if (!waves_.empty()) {
            const auto waves = ParseFleetWaves(waves_);
            if (!waves)
                return "--waves " + waves_ +
                       ": give counts or percentages from 1 to 100%, each more than the one "
                       "before, between commas (1,10%,100%)";
            rollout.waves = *waves;
        }
        if (!maxFailures_.empty()) {
            const auto limit = ParseFleetShare(maxFailures_);
            if (!limit)
                return "--max-failures " + maxFailures_ + ": give a count or a percentage";
            rollout.maxFailures = *limit;
        }
        // wavePause_ is copied every time, 0 seconds by default; CLI11 lets --wave-pause through
        // only together with --waves.
        rollout.wavePause = std::chrono::seconds(wavePause_);
        return std::nullopt;
    }

    int Run(const GlobalOptions& global, CommandStreams streams,
            const std::stop_token& stop) override {
        // This uses count for the same reason as in TakeRollout: --skip-firmware with an empty
        // VERSION still counts as skipping.
        const bool skipping = skipOption_->count() > 0;
        FleetRollout rollout;
        if (const auto refused = TakeRollout(rollout)) {
            streams.err << *refused << '\n';
            return kExitUsage;
        }
        // Both options skip devices already at a version, so they must agree; for example,
        // --skip-firmware 2.2.0 with --expect-version 2.2.1 is refused here with status 64.
        if (skipping && rollout.Verifies() && skipFirmware_ != rollout.expectVersion) {
            streams.err << "--skip-firmware and --expect-version name different versions: the "
                           "version expected is the one skipped\n";
            return kExitUsage;
        }
        const bool retrying = !retryReport_.empty();
        // With --retry the one operand is FILE; a device given as well makes two operands and is
        // refused.
        if (retrying && operands_.size() != 1) {
            streams.err << "With --retry, give only FILE: the devices come from the report\n";
            return kExitUsage;
        }
        // More than two operands means two or more devices, and that alone chooses the fleet path,
        // as does any fleet-only option, even for one device; --no-search and --parallel alone do
        // not switch paths.
        const bool many = operands_.size() > 2 || all_ || json_ || dryRun_ || skipping ||
                          !passwordMap_.empty() || rollout.Verifies() || rollout.InWaves() ||
                          retrying;
        if (many) {
            // operands_ is required, so it has at least one element and end() - 1 is valid;
            // devices is every operand but the last.
            FleetUpgradeRequest request{
                .devices = {operands_.begin(), operands_.end() - 1},
                .imageFile = operands_.back(),
                .all = all_,
                .noSearch = noSearch_,
                .json = json_,
                .seconds = seconds_,
                .rounds = rounds_,
                .skipFirmware = skipping ? std::optional(skipFirmware_) : std::nullopt,
                .parallel = parallel_,
                .passwordFile = passwordFile_,
                .passwordMap = passwordMap_,
                .dryRun = dryRun_,
                .rollout = std::move(rollout),
                .retryReport = retryReport_};
            // For example, "upgrade --json fw.hex" has only FILE, with neither --all nor --retry,
            // and ends here.
            if (request.devices.empty() && !request.all && !retrying) {
                streams.err << "Give the devices to upgrade before FILE, or --all\n";
                return kExitUsage;
            }
            // The fleet path returns its own status and never falls through to RunOne.
            return RunFleetUpgrade(request, global, streams, stop);
        }
        // Here there are one or two operands and no fleet option; one operand means FILE alone was
        // given.
        if (operands_.size() != 2) {
            streams.err << "Give the device to upgrade and then FILE, or --all FILE\n";
            return kExitUsage;
        }
        return RunOne(global, streams, stop);
    }

private:
    // The upgrade of one device, with its own output and exit statuses.
    int RunOne(const GlobalOptions& global, CommandStreams streams, const std::stop_token& stop) {
        // Run has already checked that there are exactly two operands.
        const std::string& deviceText = operands_[0];
        const std::string& imageFile = operands_[1];
        // Typing errors and a bad file are refused before the secret is read
        // or anything is sent.
        std::optional<DeviceName> name;
        // With --no-search the device must be a literal IPv4 address and name stays empty; it is
        // dereferenced only on the search branch below.
        if (noSearch_) {
            if (!ParseTypedAddress(deviceText)) {
                streams.err << InvalidAddressMessage(deviceText) << '\n';
                return kExitUsage;
            }
        } else if (!(name = ParseDeviceName(deviceText))) {
            streams.err << InvalidDeviceMessage(deviceText) << '\n';
            return kExitUsage;
        }
        std::optional<DevicePassword> fromFile;
        // A failed read is a usage error unless a stop was requested meanwhile, for example Ctrl-C
        // during the read, in which case it is reported as a stop.
        if (!ReadPasswordOption(passwordFile_, fromFile, streams.err, stop))
            return stop.stop_requested() ? ReportStopped(Operation::kUpgrade, streams) : kExitUsage;
        // Read and checked once, before anything is sent.
        const LoadedFirmware image = LoadFirmwareImage(imageFile);
        // A missing or malformed file ends the run here, with no client opened and nothing sent.
        if (image.result != DEV_OK)
            return ReportImageResult(image.result, imageFile, image.problem, streams);

        OpenedClient opened = MakeProtocolClient(global, streams.err);
        // A client that cannot be made ends the run with the exit status MakeProtocolClient chose.
        if (!opened.client)
            return opened.exitStatus;
        ProtocolClient& client = *opened.client;

        // terminal is true only when output goes to the real std::cout and its descriptor is a
        // terminal; any other stream passed in gets false.
        const bool terminal = &streams.out == &std::cout && IsTerminal(STDOUT_FILENO);
        // Made as the upload starts, after any password prompt.
        std::optional<UploadProgressPrinter> printer;
        UploadReceipt receipt;
        // The progress callback dereferences printer, so it relies on runExchange emplacing the
        // printer before the exchange runs, and so before the first percentage arrives.
        const auto action = MakeUpgradeAction(
            image, [&printer](int percent) { printer->Report(percent); }, &receipt);
        CommandHooks hooks;
        // The device is named by its MAC address; the file's password and the stop token go along
        // to ObtainDevicePassword.
        hooks.askPassword = [&](const SelectedDevice& device) {
            return ObtainDevicePassword(MacToText(device.mac), fromFile, streams.err, stop);
        };
        hooks.runExchange = [&](const auto& exchange) {
            printer.emplace(streams.out, terminal, image.body.size());
            // The pause guard lives only in the inner block, so Ctrl-Z is refused just while
            // exchange runs, and SIGTSTP's previous handler is back before Finish.
            DevResult result = DEV_STOPPED;
            {
                // Nothing may pause the upload itself.
                const UploadPauseGuard noPause(
                    [&] { printer->Notice(streams.err, kUploadPauseRefused); });
                result = exchange(stop);
            }
            printer->Finish();
            return result;
        };

        // The typed text is used as the address only with --no-search; the search branch replaces
        // the whole device with the one it selected.
        SelectedDevice device{.ip = deviceText};
        if (noSearch_) {
            // Straight to the address, with the password of the file or the empty one.
            device.passwordSet = fromFile.has_value();
            hooks.askPassword = [&](const SelectedDevice&) { return std::move(fromFile); };
        } else {
            const DeviceSelection selection = SelectDevice(client, *name, seconds_, stop);
            // A device not answering may have been beyond a full list, so the client's table goes
            // to WriteListFullWarning before the search result is reported.
            if (!selection.device) {
                if (selection.result == DEV_NO_ANSWER)
                    WriteListFullWarning(client.Table(), streams.err);
                return ReportResult(Operation::kSearch, selection.result, &client, streams);
            }
            device = *selection.device;
        }

        const CommandOutcome outcome = RunDeviceCommand(client, device, *action, hooks, stop);
        // kRefused ends with status 9 (kExitSomeFailed) and the action's refusal on stderr.
        // kNoPassword counts as a stop if one was requested, otherwise as a usage error.
        switch (outcome.end) {
            case CommandEnd::kRefused:
                streams.err << outcome.refusal << '\n';
                return kExitSomeFailed;
            case CommandEnd::kNoPassword:
                return stop.stop_requested() ? ReportStopped(Operation::kUpgrade, streams)
                                             : kExitUsage;
            case CommandEnd::kCarried:
                break;
        }
        // Only a carried-out exchange gets here; receipt was filled by the action during the
        // upload, so the report can say how far a stopped or failed upload got.
        return ReportUpgradeResult(outcome.result, receipt, streams);
    }

    // CLI11 writes these members during parsing through the bindings made in AddOptions; until
    // then they hold the defaults below, which Run and RunOne read after parsing.
    std::vector<std::string> operands_;
    bool noSearch_ = false;
    int seconds_ = kSearchSeconds;
    int rounds_ = kMostSearchRounds;
    std::string passwordFile_;
    bool all_ = false;
    std::string skipFirmware_;
    CLI::Option* skipOption_ = nullptr;
    // The default is computed once, when the command object is made.
    std::size_t parallel_ = DefaultParallel();
    std::string passwordMap_;
    bool json_ = false;
    bool dryRun_ = false;
    std::string expectVersion_;
    CLI::Option* expectOption_ = nullptr;
    int verifySeconds_ = kVerifySeconds;
    std::string waves_;
    std::string maxFailures_;
    int wavePause_ = 0;
    std::string retryReport_;
};

}  // namespace

std::unique_ptr<Command> MakeUpgradeCommand() {
    return std::make_unique<UpgradeCommand>();
}

}  // namespace quorvel

// quorvel-sim: plays a fleet of Quorvel devices on one UDP socket, so the
// utility and its tests can run without hardware.
#include <signal.h>
#include <sys/resource.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "frontend/secret_file.h"
#include "protocol/ipv4.h"
#include "protocol/protocol_secret.h"
#include "simulator/device_faults.h"
#include "simulator/device_listing.h"
#include "simulator/latin1_text.h"
#include "simulator/sim_config.h"
#include "simulator/simulator.h"

namespace {

using namespace quorvel;

// sysexits.h values, as scripts expect them.
constexpr int kExitUsage = 64;
constexpr int kExitUnavailable = 69;
constexpr int kExitConfig = 78;

std::atomic<Simulator*> g_simulator{nullptr};

extern "C" void OnStopSignal(int) {
    if (Simulator* simulator = g_simulator.load())
        simulator->Stop();
}

void InstallStopSignals() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Log lines that show with --quiet too.
constexpr std::string_view kWarningPrefix = "warning: ";

// Each upload under way holds a descriptor: take all the system lets this
// process have, so that a fleet-wide burst is not cut short by the soft limit.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int Fail(int code, const std::string& message) {
    std::cerr << "quorvel-sim: " << message << '\n';
    return code;
}

std::optional<Ipv4Bytes> ParseAddressOption(const std::string& option, const std::string& text,
                                            std::string& error) {
    auto address = ParseStrictAddress(text);
    if (!address)
        error = option + ": \"" + text + "\" is not an IPv4 address such as 127.0.0.11";
    return address;
}

// A fault switch on the command line, and what it was given.
struct FaultOption {
    const FaultSwitch* fault = nullptr;
    CLI::Option* option = nullptr;
    std::int64_t number = 0;
    std::string address;
    std::string text;
};

// One option per entry of FaultSwitches(), in a group of their own.
std::vector<FaultOption> AddFaultOptions(CLI::App& app) {
    const std::string group =
        "Faults (on every device; in --config, the keys of a device's faults, with _ for -)";
    const auto switches = FaultSwitches();
    std::vector<FaultOption> options(switches.size());
    for (std::size_t i = 0; i < switches.size(); ++i) {
        FaultOption& entry = options[i];
        entry.fault = &switches[i];
        const std::string name = entry.fault->Option();
        const std::string help(entry.fault->help);
        switch (entry.fault->Kind()) {
            case FaultKind::kFlag:
                entry.option = app.add_flag(name, help);
                break;
            case FaultKind::kNumber:
                entry.option =
                    app.add_option(name, entry.number, help)
                        ->type_name("N")
                        ->check(CLI::Range(std::int64_t{0}, std::int64_t{entry.fault->most}));
                break;
            case FaultKind::kAddress:
                entry.option = app.add_option(name, entry.address, help)->type_name("ADDR");
                break;
            case FaultKind::kText:
                entry.option = app.add_option(name, entry.text, help)->type_name("TEXT");
                break;
        }
        entry.option->group(group);
    }
    return options;
}

// The faults the command line switched on; nothing with error saying why.
std::optional<DeviceFaults> FaultsGiven(const std::vector<FaultOption>& options,
                                        std::string& error) {
    DeviceFaults faults;
    for (const FaultOption& entry : options) {
        if (entry.option->count() == 0)
            continue;
        const FaultSwitch& fault = *entry.fault;
        switch (fault.Kind()) {
            case FaultKind::kFlag:
                fault.SetFlag(faults);
                break;
            case FaultKind::kNumber:
                if (!fault.SetNumber(faults, entry.number)) {
                    error = fault.Option() + " must be from 0 to " + std::to_string(fault.most);
                    return std::nullopt;
                }
                break;
            case FaultKind::kAddress: {
                const auto address = ParseAddressOption(fault.Option(), entry.address, error);
                if (!address)
                    return std::nullopt;
                fault.SetAddress(faults, *address);
                break;
            }
            case FaultKind::kText: {
                const Latin1Conversion latin1 = Utf8ToLatin1(entry.text);
                if (!latin1.ok) {
                    error = fault.Option() + ": \"" + entry.text +
                            "\" has no Latin-1 form, which a device needs";
                    return std::nullopt;
                }
                fault.SetText(faults, latin1.text);
                break;
            }
        }
    }
    return faults;
}

constexpr const char* kFooter = R"(
Devices come from --config, then --devices more are generated after them,
skipping addresses and MACs the file already uses. With neither option, one
device is generated. Generated device i (from 1) is named Quorvel-i, has 16
ports, MAC 02-51-00-00-HH-LL from i, firmware 2.2.0 and the address
127.0.<hi>.<lo> counting from 127.0.0.11 (never .0 or .255). --password and
--password-file apply to the generated devices only; the fault options apply
to every device, on top of the faults the file gives.

Configuration file:
  {"devices": [{"name": "Lab-1", "position": "Rack 2", "ports": 16,
                "mac": "00-1A-2B-3C-4D-01", "ip": "127.0.0.21",
                "firmware": "2.2.0", "password": "",
                "faults": {"stale_nonce": true, "delay_ms": 250,
                           "record_ip": "10.0.0.9"}}]}
  "mac" and "ip" are required. "faults" takes each fault option named with
  _ for - ("wrong_digest" for --wrong-digest): true or false for a switch, a
  number or an address for the others. A device keeps its texts in Latin-1:
  the file's names, positions and firmware versions (UTF-8) must have a
  Latin-1 form, and names and positions longer than 19 characters and
  firmware versions longer than 7 are cut, as a device would. A password has
  at most 32 characters.

Requests to 255.255.255.255, to the --broadcast address, to any address
ending in .255, or flagged as broadcast concern every device; any other
request concerns the devices holding its destination address. On loopback,
search 127.255.255.255 to reach the whole fleet, 127.0.0.12 to reach one.
Each device answers from its own address (on loopback every 127.x.x.x
address is the host's), whatever its record says (the record_ip fault); where
the host does not hold a device's address, its replies leave from the address
the system picks, and the log says so once.

Login and commands (set-ip, reboot, kill-ports): a request flagged as
broadcast concerns the device whose MAC address it names; any other concerns
the device at its destination that it names by MAC or address. The device
checks the password proof against its own password and answers a login with a
fresh ticket or a refusal; a command needs a ticket it issued and a sound
proof. A resend gets the same answer and is carried out once. A changed
address shows in later search replies and the device is reached there; a
reboot is answered, then the device is silent for --reboot-ms and comes back
as configured (the changed address lasts until it restarts); killed ports are
recorded. The fault --drop-first also loses searches; --oversize,
--wrong-digest, --stale-nonce and --delay-ms shape every answer.

Firmware uploads come over TCP at the same address and port number. The
device an upload reaches is the one whose address the client connected to; a
connection to an address no device holds is refused (reset at once, and
logged). The device sends a fresh 256-byte challenge, checks the
answer against its password (a wrong one resets the connection), takes the
body until the client pauses for --upload-idle-ms, keeps the plain body
(only with --upload-dir, as <MAC>.bin, e.g. 02-51-00-00-00-01.bin; else the
log gives its length and MD5) and signals completion by sending DONE and
closing; with --firmware-after-upload VERSION its search replies tell
VERSION from then on, as a device running the new image would. A body that
cannot be kept (the upload folder's disk full, say) fails the transfer: the
connection is reset without DONE and the device keeps its firmware. A device
serves 2 uploads at once and resets further connections; the fleet serves
1024 at once (as many as quorvel upgrade --parallel runs) and resets further
ones with a warning in the log, as it does when the process runs out of file
descriptors (it raises its soft limit, ulimit -n, to the hard one; each upload
takes one). Connections wait to be taken up to the system's limit,
net.core.somaxconn. Warnings show with --quiet too.
The upload faults: --refuse-upload refuses connections (when every device
shares one listener, it resets them at once instead), --short-challenge
closes after 100 bytes of challenge, --long-challenge sends 300 bytes at
once, --drop-mid-body resets the connection after 16 KiB of body (or at its
end), --stall-body stops reading after 64 KiB and keeps the connection open,
--pause-body N stops reading for N ms after 64 KiB and then reads on,
--end-body-early N ends the body after N bytes (keeps them, signals
completion and closes without reading the rest), --no-completion keeps the
body but never signals.
After a whole body a device may restart, as one booting its new image:
--restart-after-upload-ms N keeps it silent for N ms (no search, login,
command or upload: upload connections are reset), then it answers again with
--firmware-after-upload's version if given, else the one it had. Its reboot
command's time, --reboot-ms, is apart from this. The faults of that restart
(each restarts the device, at once when N is 0): --fallback-after-upload
comes back with the version it had before (the new image did not boot),
--never-back-after-upload never answers again until the simulator ends,
--moved-after-upload comes back at, and records, its address with 100 added
to the second byte (127.0.0.11 comes back at 127.100.0.11, on loopback too).

On start one line goes to stdout:
  quorvel-sim: listening on ADDR:PORT with N devices
SIGINT or SIGTERM stop it with exit status 0.

Files:
  The protocol secret, 56 hexadecimal digits the simulated devices share with
  the utility, is read from --secret-file PATH, else from $QUORVEL_SECRET_FILE,
  else from $XDG_CONFIG_HOME/quorvel/protocol-secret, else from
  ~/.config/quorvel/protocol-secret, as the utility reads it.

Exit status:
  0    stopped by SIGINT or SIGTERM, or --list, --help or --version done
  64   bad options or configuration
  69   the socket could not be opened
  78   the protocol secret could not be loaded

Examples:
  Twenty devices on loopback at port 9001, and a search of them:
    quorvel-sim --port 9001 --devices 20 --password-file device.pw
    quorvel --port 9001 --broadcast 127.255.255.255 search
  A device that answers a quarter of a second late and drops uploads:
    quorvel-sim --port 9001 --delay-ms 250 --drop-mid-body)";

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Plays Quorvel devices on one UDP socket, answering the search of the utility.",
                 "quorvel-sim"};
    app.footer(kFooter);
    app.set_version_flag("--version", "quorvel-sim " QUORVEL_VERSION);
    app.get_formatter()->column_width(34);

    std::string configFile;
    std::size_t deviceCount = 0;
    std::string password;
    std::string passwordFile;
    std::string listenText = "0.0.0.0";
    int port = PROTOCOL_PORT;
    std::string broadcastText = "255.255.255.255";
    std::string secretFile;
    std::uint32_t replyDelayMs = 0;
    std::uint32_t uploadIdleMs = kDefaultUploadIdleMs;
    std::string uploadDir;
    std::uint32_t rebootMs = kDefaultRebootMs;
    std::string firmwareAfterUpload;
    bool list = false;
    bool quiet = false;
    bool verbose = false;

    app.add_option("--config", configFile, "JSON file describing the devices (see below)")
        ->type_name("FILE");
    auto* devicesOption = app.add_option("--devices", deviceCount, "Generate N devices (1 to 4096)")
                              ->type_name("N")
                              ->check(CLI::Range(std::size_t{1}, kMaxSimulatedDevices));
    auto* passwordOption =
        app.add_option("--password", password,
                       "Give the generated devices this password (visible to other users "
                       "of this machine: prefer --password-file)")
            ->type_name("TEXT");
    app.add_option("--password-file", passwordFile,
                   "Give the generated devices the password on this file's first line")
        ->type_name("FILE")
        ->excludes(passwordOption);
    app.add_option("--listen", listenText, "Address to bind (default 0.0.0.0)")->type_name("ADDR");
    app.add_option("--port", port, "UDP port to bind (default 9000; 0: the system chooses)")
        ->type_name("N")
        ->check(CLI::Range(0, 65535));
    app.add_option("--broadcast", broadcastText,
                   "One more address whose requests concern every device "
                   "(default 255.255.255.255)")
        ->type_name("ADDR");
    app.add_option("--secret-file", secretFile,
                   "File with the protocol secret (default: $QUORVEL_SECRET_FILE, else "
                   "$XDG_CONFIG_HOME/quorvel/protocol-secret, else "
                   "~/.config/quorvel/protocol-secret)")
        ->type_name("PATH");
    app.add_option("--reply-delay-ms", replyDelayMs,
                   "Spread the replies to one request evenly so the last leaves N ms after "
                   "it (default 0: all at once, back to back)")
        ->type_name("N")
        ->check(CLI::Range(std::uint32_t{0}, kMaxDelayMs));
    app.add_option("--upload-idle-ms", uploadIdleMs,
                   "A firmware upload's body has ended once nothing came for N ms (default 300)")
        ->type_name("N")
        ->check(CLI::Range(kMinUploadIdleMs, kMaxDelayMs));
    app.add_option("--upload-dir", uploadDir,
                   "Keep each uploaded firmware body as DIR/<MAC>.bin (default: not kept, only "
                   "its length and MD5 are logged)")
        ->type_name("DIR");
    app.add_option("--reboot-ms", rebootMs,
                   "A device told to reboot is silent for N ms (default 3000)")
        ->type_name("N")
        ->check(CLI::Range(std::uint32_t{0}, kMaxDelayMs));
    app.add_option("--firmware-after-upload", firmwareAfterUpload,
                   "A device that took a whole firmware body reports VERSION from then on, "
                   "restarts included (default: the version it had)")
        ->type_name("VERSION");
    app.add_flag("--list", list, "Print the configured devices and exit");
    auto* quietOption =
        app.add_flag("--quiet", quiet, "Log no requests (errors and warnings still show)");
    app.add_flag("--verbose", verbose, "Also log every datagram dropped, and why")
        ->excludes(quietOption);
    std::vector<FaultOption> faultOptions = AddFaultOptions(app);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : kExitUsage;
    }

    SimConfig config;
    std::string error;
    auto listen = ParseAddressOption("--listen", listenText, error);
    auto broadcast = ParseAddressOption("--broadcast", broadcastText, error);
    if (!listen || !broadcast)
        return Fail(kExitUsage, error);
    config.listen = *listen;
    config.port = static_cast<std::uint16_t>(port);
    config.broadcast = *broadcast;
    config.replyDelayMs = replyDelayMs;
    config.uploadIdleMs = uploadIdleMs;
    config.rebootMs = rebootMs;
    if (!firmwareAfterUpload.empty()) {
        const Latin1Conversion version = Utf8ToLatin1(firmwareAfterUpload);
        if (!version.ok)
            return Fail(kExitUsage, "--firmware-after-upload: \"" + firmwareAfterUpload +
                                        "\" has no Latin-1 form");
        config.firmwareAfterUpload = version.text;
    }
    if (!uploadDir.empty()) {
        std::error_code ignored;
        if (!std::filesystem::is_directory(uploadDir, ignored))
            return Fail(kExitUsage, "--upload-dir: " + uploadDir + " is not a folder");
        config.uploadDir = uploadDir;
    }
    const auto faults = FaultsGiven(faultOptions, error);
    if (!faults)
        return Fail(kExitUsage, error);

    if (!configFile.empty()) {
        auto loaded = LoadDevicesFile(configFile);
        if (!loaded.devices)
            return Fail(kExitUsage, loaded.error);
        config.devices = std::move(*loaded.devices);
    }
    std::size_t generated = deviceCount;
    if (devicesOption->count() == 0 && configFile.empty())
        generated = 1;
    if (config.devices.size() + generated > kMaxSimulatedDevices)
        return Fail(kExitUsage, "at most " + std::to_string(kMaxSimulatedDevices) +
                                    " devices in all; the configuration holds " +
                                    std::to_string(config.devices.size()));

    if (!passwordFile.empty()) {
        auto loaded = LoadPasswordFile(passwordFile);
        if (!loaded.password)
            return Fail(kExitUsage, "--password-file: " + loaded.error);
        password = std::move(*loaded.password);
    } else if (passwordOption->count() != 0) {
        if (auto why = CheckPassword(password); !why.empty())
            return Fail(kExitUsage, "--password " + why);
        std::cerr << "quorvel-sim: warning: a password on the command line is visible to other "
                     "users of this machine; --password-file keeps it private\n";
    }
    if (!password.empty() && generated == 0)
        return Fail(kExitUsage,
                    "--password and --password-file apply to generated devices: "
                    "add --devices N");

    auto extra = GenerateDevices(generated, config.devices);
    for (auto& device : extra)
        device.password = password;
    config.devices.insert(config.devices.end(), std::make_move_iterator(extra.begin()),
                          std::make_move_iterator(extra.end()));
    for (auto& device : config.devices)
        MergeFaults(device.faults, *faults);

    if (list) {
        std::cout << FormatDeviceList(config.devices);
        return 0;
    }

    const auto secretPath =
        secretFile.empty() ? DefaultProtocolSecretPath() : std::filesystem::path(secretFile);
    auto secret = LoadProtocolSecret(secretPath);
    if (!secret.warning.empty())
        std::cerr << "quorvel-sim: warning: " << secret.warning << '\n';
    if (!secret.secret)
        return Fail(kExitConfig, secret.error);
    config.secret = std::move(secret.secret);

    const std::size_t total = config.devices.size();
    RaiseDescriptorLimit();
    Simulator simulator(std::move(config));
    simulator.SetLogSink(
        [quiet](const std::string& line) {
            if (!quiet || line.starts_with(kWarningPrefix))
                std::cerr << "quorvel-sim: " << line << '\n';
        },
        verbose);
    g_simulator.store(&simulator);
    InstallStopSignals();

    auto bound = simulator.Start(&error);
    if (!bound)
        return Fail(kExitUnavailable, error);
    std::cout << "quorvel-sim: listening on " << FormatIpv4(*listen) << ":" << *bound << " with "
              << total << " devices" << std::endl;

    simulator.Run();
    g_simulator.store(nullptr);
    return 0;
}

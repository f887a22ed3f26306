#include "cli/global_options.h"

#include <CLI/CLI.hpp>
#include <ostream>

#include "cli/exit_status.h"
#include "frontend/client_setup.h"

namespace quorvel {

void AddGlobalOptions(CLI::App& app, GlobalOptions& options) {
    app.add_option("--secret-file", options.secretFile,
                   "File holding the protocol secret as 56 hexadecimal digits (default: "
                   "$QUORVEL_SECRET_FILE, else $XDG_CONFIG_HOME/quorvel/protocol-secret, else "
                   "~/.config/quorvel/protocol-secret)")
        ->check(CLI::Validator(
            [](std::string& path) { return path.empty() ? "the path is empty" : ""; }, ""))
        ->type_name("PATH");
    app.add_option("--port", options.port, "UDP port of the devices")
        ->check(CLI::Range(1, 65535))
        ->type_name("N")
        ->capture_default_str();
    app.add_option("--broadcast", options.broadcast,
                   "Address a broadcast search goes to, e.g. the LAN's directed broadcast "
                   "192.168.1.255")
        ->check(CLI::Validator(
            [](std::string& text) {
                return ParseBroadcastAddress(text) ? std::string()
                                                   : "not a usable broadcast address: " + text;
            },
            ""))
        ->type_name("ADDR")
        ->capture_default_str();
    app.add_option("--interface", options.interfaces,
                   "Send broadcasts by this network interface only (may be given again for "
                   "more); by default they leave by every interface that can broadcast")
        ->allow_extra_args(false)
        ->type_name("NAME");
}

OpenedClient MakeProtocolClient(const GlobalOptions& options, std::ostream& err) {
    OpenedClient opened;
    const auto broadcast = ParseBroadcastAddress(options.broadcast);
    if (!broadcast || options.port < 1 || options.port > 65535) {
        err << "Invalid --broadcast or --port value\n";
        opened.exitStatus = kExitUsage;
        return opened;
    }

    ClientOptions clientOptions;
    clientOptions.secretFile = options.secretFile;
    clientOptions.port = static_cast<std::uint16_t>(options.port);
    clientOptions.broadcast = *broadcast;
    clientOptions.interfaces = options.interfaces;
    ClientSetup setup = SetUpProtocolClient(clientOptions);
    if (!setup.warning.empty())
        err << setup.warning << '\n';
    switch (setup.failure) {
        case SetupFailure::kNone:
            opened.client = std::move(setup.client);
            break;
        case SetupFailure::kInterface:
            err << setup.error << '\n';
            opened.exitStatus = kExitUsage;
            break;
        case SetupFailure::kSecret:
            err << setup.error << '\n';
            opened.exitStatus = kExitConfig;
            break;
        case SetupFailure::kNoDigests:
            err << setup.error << '\n';
            opened.exitStatus = kExitSoftware;
            break;
    }
    return opened;
}

}  // namespace quorvel

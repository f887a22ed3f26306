#include "cli/global_options.h"

#include <CLI/CLI.hpp>
#include <ostream>

#include "cli/exit_status.h"
#include "protocol/ipv4.h"
#include "protocol/md5.h"
#include "protocol/protocol_secret.h"

namespace quorvel {
namespace {

// 0.0.0.0 would send every search to this host rather than the LAN.
std::optional<Ipv4Bytes> ParseBroadcastAddress(const std::string& text) {
    const auto address = ParseDottedAddress(text);
    if (!address || *address == Ipv4Bytes{})
        return std::nullopt;
    return address;
}

}  // namespace

void AddGlobalOptions(CLI::App& app, GlobalOptions& options) {
    app.add_option("--secret-file", options.secretFile,
                   "File holding the protocol secret as 56 hexadecimal digits (default: "
                   "$QUORVEL_SECRET_FILE, else $XDG_CONFIG_HOME/quorvel/protocol-secret, else "
                   "~/.config/quorvel/protocol-secret)")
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
}

ClientSetup MakeProtocolClient(const GlobalOptions& options, std::ostream& err) {
    ClientSetup setup;
    const auto broadcast = ParseBroadcastAddress(options.broadcast);
    if (!broadcast || options.port < 1 || options.port > 65535) {
        err << "Invalid --broadcast or --port value\n";
        setup.exitStatus = kExitUsage;
        return setup;
    }

    const std::filesystem::path path = options.secretFile.empty()
                                           ? DefaultProtocolSecretPath()
                                           : std::filesystem::path(options.secretFile);
    SecretLoadResult loaded = LoadProtocolSecret(path);
    if (!loaded.secret) {
        err << loaded.error << '\n';
        setup.exitStatus = kExitConfig;
        return setup;
    }
    if (!loaded.warning.empty())
        err << loaded.warning << '\n';

    if (!Md5Available()) {
        err << "This system's OpenSSL offers no MD5, which every message of the protocol "
               "needs\n";
        setup.exitStatus = kExitSoftware;
        return setup;
    }

    ClientSettings settings;
    settings.devicePort = static_cast<std::uint16_t>(options.port);
    settings.broadcastAddress = *broadcast;
    setup.client = std::make_unique<ProtocolClient>(*loaded.secret, settings);
    return setup;
}

}  // namespace quorvel

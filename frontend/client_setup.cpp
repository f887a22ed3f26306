#include "frontend/client_setup.h"

#include <algorithm>

#include "frontend/secret_file.h"
#include "frontend/translation.h"
#include "protocol/md5.h"

namespace quorvel {
namespace {

// Why one interface cannot carry broadcasts; empty when it can.
std::string WhyNotUsable(const NetworkInterface& interface) {
    if (interface.loopback)
        return "a loopback interface leads to no LAN";
    if (!interface.up)
        return "the interface is down";
    if (!interface.canBroadcast)
        return "the interface cannot broadcast";
    if (!interface.address)
        return "the interface has no IPv4 address";
    return {};
}

std::string UsableInterfaces(std::span<const NetworkInterface> host) {
    std::string names;
    for (const NetworkInterface& interface : BroadcastInterfaces(host))
        names += (names.empty() ? "" : ", ") + interface.name;
    return names.empty() ? "no interface here can broadcast to a LAN" : "usable: " + names;
}

}  // namespace

std::string CheckInterfaceChoice(const ClientOptions& options,
                                 std::span<const NetworkInterface> host) {
    if (options.interfaces.empty())
        return {};
    // A directed broadcast is routed like any address, by one interface.
    if (options.broadcast != kLimitedBroadcast)
        return "--interface cannot go with --broadcast " + FormatIpv4(options.broadcast) +
               ": a directed broadcast leaves by the interface of its subnet; only "
               "255.255.255.255 leaves by the interfaces chosen";
    for (const std::string& name : options.interfaces) {
        const auto found = std::find_if(host.begin(), host.end(),
                                        [&](const NetworkInterface& i) { return i.name == name; });
        const std::string why =
            found == host.end() ? "no such interface here" : WhyNotUsable(*found);
        if (!why.empty())
            return "--interface " + name + ": " + why + " (" + UsableInterfaces(host) + ")";
    }
    return {};
}

ClientSetup SetUpProtocolClient(const ClientOptions& options) {
    ClientSetup setup;
    // A typing error is told before the secret is looked for.
    if (!options.interfaces.empty()) {
        setup.error = CheckInterfaceChoice(options, ListNetworkInterfaces());
        if (!setup.error.empty()) {
            setup.failure = SetupFailure::kInterface;
            return setup;
        }
    }
    const std::filesystem::path path =
        options.secretFile.empty() ? DefaultProtocolSecretPath() : options.secretFile;
    SecretLoadResult loaded = LoadProtocolSecret(path);
    if (!loaded.secret) {
        setup.failure = SetupFailure::kSecret;
        setup.error = std::move(loaded.error);
        return setup;
    }
    setup.warning = std::move(loaded.warning);

    if (!Md5Available()) {
        setup.failure = SetupFailure::kNoDigests;
        setup.error = Tr("OperatorMessages",
                         "This system's OpenSSL offers no MD5, which every message of the "
                         "protocol needs");
        return setup;
    }

    ClientSettings settings;
    settings.devicePort = options.port;
    settings.broadcastAddress = options.broadcast;
    settings.interfaces = options.interfaces;
    setup.client = std::make_unique<ProtocolClient>(*loaded.secret, settings);
    return setup;
}

std::optional<Ipv4Bytes> ParseBroadcastAddress(std::string_view text) {
    const auto address = ParseStrictAddress(text);
    if (!address || *address == Ipv4Bytes{})
        return std::nullopt;
    return address;
}

}  // namespace quorvel

#include "frontend/client_setup.h"

#include "frontend/secret_file.h"
#include "protocol/md5.h"

namespace quorvel {

ClientSetup SetUpProtocolClient(const ClientOptions& options) {
    ClientSetup setup;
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
        setup.error =
            "This system's OpenSSL offers no MD5, which every message of the protocol needs";
        return setup;
    }

    ClientSettings settings;
    settings.devicePort = options.port;
    settings.broadcastAddress = options.broadcast;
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

#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "protocol/protocol_secret.h"

namespace quorvel {

struct SecretLoadResult {
    std::optional<ProtocolSecret> secret;
    std::filesystem::path path;
    std::string error;    // set when secret is empty; names the path and what it must hold
    std::string warning;  // set when the file is readable by group or others
};

// The setting's place: $QUORVEL_SECRET_FILE, else
// $XDG_CONFIG_HOME/quorvel/protocol-secret, else ~/.config/quorvel/protocol-secret;
// empty when none of them is set to an absolute path.
std::filesystem::path DefaultProtocolSecretPath();

// Reads the secret from a file of 56 hexadecimal digits (white space is
// ignored). The file's text is wiped from memory once parsed.
SecretLoadResult LoadProtocolSecret(const std::filesystem::path& path);

}  // namespace quorvel

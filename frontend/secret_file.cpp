#include "frontend/secret_file.h"

#include <openssl/crypto.h>
#include <sys/stat.h>

#include <cstdlib>

#include "protocol/regular_file.h"

namespace quorvel {
namespace {

// A secret file is a few dozen characters; anything far larger is not one.
constexpr std::size_t kLargestSecretFile = 4096;

std::string MustHold(const std::filesystem::path& path) {
    return "it must hold the protocol secret as " + std::to_string(ProtocolSecret::kHexDigits) +
           " hexadecimal digits (" + std::to_string(ProtocolSecret::kSize) +
           " bytes; white space is ignored): " + path.string();
}

}  // namespace

std::filesystem::path DefaultProtocolSecretPath() {
    if (const char* file = std::getenv("QUORVEL_SECRET_FILE"); file != nullptr && *file != '\0')
        return file;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config == '/')
        return std::filesystem::path(config) / "quorvel" / "protocol-secret";
    // Without a home the place is unknown: not a path below the current folder.
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home != '/')
        return {};
    return std::filesystem::path(home) / ".config" / "quorvel" / "protocol-secret";
}

SecretLoadResult LoadProtocolSecret(const std::filesystem::path& path) {
    SecretLoadResult result;
    result.path = path;
    if (path.empty()) {
        result.error =
            "No protocol secret file is set and HOME names no folder to look in; give "
            "--secret-file PATH or set QUORVEL_SECRET_FILE; " +
            MustHold("(none)");
        return result;
    }
    const FileBytes file = ReadRegularFile(path, 0, 0, kLargestSecretFile);
    if (file.status != FileReadStatus::kOk) {
        result.error =
            "Cannot read the protocol secret file (" + file.problem + "); " + MustHold(path);
        return result;
    }
    const auto bytes = file.Contents();
    result.secret = ParseProtocolSecret(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    OPENSSL_cleanse(file.data.get(), file.bufferSize);
    if (!result.secret) {
        result.error = "The protocol secret file is malformed; " + MustHold(path);
        return result;
    }
    if ((file.permissions & (S_IRGRP | S_IROTH)) != 0)
        result.warning =
            "Warning: the protocol secret file can be read by other users; restrict it "
            "with 'chmod 600 " +
            path.string() + "'";
    return result;
}

}  // namespace quorvel

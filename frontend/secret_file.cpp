#include "frontend/secret_file.h"

#include <openssl/crypto.h>
#include <sys/stat.h>

#include <cstdlib>

#include "base/regular_file.h"
#include "frontend/translation.h"

namespace quorvel {
namespace {

// A secret file is a few dozen characters; anything far larger is not one.
constexpr std::size_t kLargestSecretFile = 4096;

std::string MustHold(const std::string& path) {
    return Fill(
        Tr("OperatorMessages",
           "it must hold the protocol secret as %1 hexadecimal digits (%2 bytes; white "
           "space is ignored): %3"),
        {std::to_string(ProtocolSecret::kHexDigits), std::to_string(ProtocolSecret::kSize), path});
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
        result.error = Fill(Tr("OperatorMessages",
                               "No protocol secret file is set and HOME names no folder to look "
                               "in; give --secret-file PATH or set QUORVEL_SECRET_FILE; %1"),
                            {MustHold(Tr("OperatorMessages", "(none)"))});
        return result;
    }
    const FileBytes file = ReadRegularFile(path, 0, 0, kLargestSecretFile);
    if (file.status != FileReadStatus::kOk) {
        result.error = Fill(Tr("OperatorMessages", "Cannot read the protocol secret file (%1); %2"),
                            {file.problem, MustHold(path.string())});
        return result;
    }
    const auto bytes = file.Contents();
    result.secret = ParseProtocolSecret(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    OPENSSL_cleanse(file.data.get(), file.bufferSize);
    if (!result.secret) {
        result.error = Fill(Tr("OperatorMessages", "The protocol secret file is malformed; %1"),
                            {MustHold(path.string())});
        return result;
    }
    if ((file.permissions & (S_IRGRP | S_IROTH)) != 0)
        result.warning = Fill(Tr("OperatorMessages",
                                 "Warning: the protocol secret file can be read by other users; "
                                 "restrict it with 'chmod 600 %1'"),
                              {path.string()});
    return result;
}

}  // namespace quorvel

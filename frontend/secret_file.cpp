#include "frontend/secret_file.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "protocol/file_descriptor.h"

namespace quorvel {
namespace {

// A secret file is a few dozen characters; anything far larger is not one.
constexpr off_t kLargestSecretFile = 4096;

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
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home != nullptr ? home : "") / ".config" / "quorvel" /
           "protocol-secret";
}

SecretLoadResult LoadProtocolSecret(const std::filesystem::path& path) {
    SecretLoadResult result;
    result.path = path;
    if (path.empty()) {
        result.error = "No protocol secret file is set; " + MustHold("(none)");
        return result;
    }
    // O_NONBLOCK: opening a FIFO by mistake must not hang.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.IsValid()) {
        result.error = "Cannot read the protocol secret file (" +
                       std::string(std::strerror(errno)) + "); " + MustHold(path);
        return result;
    }
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size > kLargestSecretFile) {
        result.error = "The protocol secret file is not a small regular file; " + MustHold(path);
        return result;
    }
    std::string text(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd.Get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    result.secret = ParseProtocolSecret(text);
    OPENSSL_cleanse(text.data(), text.size());
    if (!result.secret) {
        result.error = "The protocol secret file is malformed; " + MustHold(path);
        return result;
    }
    if ((info.st_mode & (S_IRGRP | S_IROTH)) != 0)
        result.warning =
            "Warning: the protocol secret file can be read by other users; restrict it "
            "with 'chmod 600 " +
            path.string() + "'";
    return result;
}

}  // namespace quorvel

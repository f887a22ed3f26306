#include "cli/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "protocol/file_descriptor.h"

namespace quorvel {

bool WriteFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                         std::string& error, const std::stop_token& stop) {
    const std::filesystem::path folder =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::string temporary = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.IsValid()) {
        error = "cannot create a file in " + folder.string() + ": " + std::strerror(errno);
        return false;
    }
    auto fail = [&](const std::string& what) {
        error = what + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    };
    // mkstemp makes it private; an image is no secret.
    if (::fchmod(fd.Get(), 0644) != 0)
        return fail("cannot set the mode of " + temporary);
    for (std::size_t written = 0; written < bytes.size();) {
        const ssize_t n = ::write(fd.Get(), bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail("cannot write " + temporary);
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.Get()) != 0)
        return fail("cannot write " + temporary);
    fd.Reset();
    if (stop.stop_requested()) {
        error = "stopped";
        ::unlink(temporary.c_str());
        return false;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        return fail("cannot rename " + temporary + " to " + path.string());
    return true;
}

}  // namespace quorvel

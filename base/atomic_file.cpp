/*
 * Replaces a file by building the new content in a hidden temporary in the same folder, made by
 * mkostemp. The temporary gets the requested mode, is written in full, fsynced and closed, and is
 * then renamed over the target. Every failure once the temporary exists goes through the fail
 * lambda, which records the reason and unlinks the temporary.
 */
#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/file_descriptor.h"

namespace quorvel {
namespace {

std::string Reason(int error) {
    // write() may fail without a word: a full disk that takes nothing.
    return std::strerror(error != 0 ? error : EIO);
}

}  // namespace

bool WriteFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                         std::string& error, mode_t mode, const std::stop_token& stop) {
    struct stat existing {};
    // lstat, not stat, so a symbolic link is judged as itself and refused; when lstat fails, as
    // for a missing path, the code goes on to write the file.
    if (::lstat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        error = path.string() + " exists and is not a regular file";
        return false;
    }
    const std::filesystem::path folder =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // For path conf/app.json this gives conf/.app.json.XXXXXX; staying in the same folder keeps
    // the rename within one file system.
    std::string temporary = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.IsValid()) {
        error = "cannot create a file in " + folder.string() + ": " + Reason(errno);
        return false;
    }
    auto fail = [&](const std::string& what, int code) {
        error = what + ": " + Reason(code);
        ::unlink(temporary.c_str());
        return false;
    };
    // mkstemp makes it private; the caller says who may read it.
    if (::fchmod(fd.Get(), mode) != 0)
        return fail("cannot set the mode of " + temporary, errno);
    for (std::size_t written = 0; written < bytes.size();) {
        if (stop.stop_requested())
            return fail("stopped", ECANCELED);
        // Cleared so that a write that returns 0 without setting errno is reported as EIO through
        // Reason.
        errno = 0;
        const ssize_t n = ::write(fd.Get(), bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail("cannot write " + temporary, errno);
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.Get()) != 0)
        return fail("cannot write " + temporary, errno);
    fd.Reset();
    if (stop.stop_requested())
        return fail("stopped", ECANCELED);
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        return fail("cannot rename " + temporary + " to " + path.string(), errno);
    return true;
}

}  // namespace quorvel

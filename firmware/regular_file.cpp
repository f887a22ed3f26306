#include "firmware/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "protocol/file_descriptor.h"

namespace quorvel {

FileBytes ReadRegularFile(const std::filesystem::path& path, std::size_t headroom,
                          std::size_t tailroom, std::size_t maxFileSize) {
    FileBytes result;
    // Non-blocking, so that opening a FIFO with no writer returns at once.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.IsValid())
        return result;
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0)
        return result;

    const auto size = static_cast<std::uintmax_t>(info.st_size);
    if (size > maxFileSize || size > static_cast<std::size_t>(-1) - headroom - tailroom) {
        result.status = FileReadStatus::kTooLarge;
        return result;
    }
    result.bufferSize = headroom + static_cast<std::size_t>(size) + tailroom;
    try {
        result.data = std::make_unique_for_overwrite<std::uint8_t[]>(result.bufferSize);
    } catch (const std::bad_alloc&) {
        result.bufferSize = 0;
        result.status = FileReadStatus::kNoMemory;
        return result;
    }

    // A regular file never blocks; the loop only covers reads the system cuts short.
    std::uint8_t* const start = result.data.get() + headroom;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd.Get(), start + done, static_cast<std::size_t>(size) - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            result.data.reset();
            result.bufferSize = 0;
            result.status = FileReadStatus::kReadError;
            return result;
        }
        if (got == 0)
            break;  // the file shrank meanwhile
        done += static_cast<std::size_t>(got);
    }
    // What follows the file moves up when the file came out shorter than its size.
    result.bufferSize = headroom + done + tailroom;
    result.fileSize = done;
    result.status = FileReadStatus::kOk;
    return result;
}

}  // namespace quorvel

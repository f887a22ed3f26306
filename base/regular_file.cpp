/*
 * Reads regular files into one heap buffer and refuses every other kind. OpenRegular opens without
 * blocking and checks kind and size with fstat on the open descriptor, so the check and the read
 * concern the same file. Allocate gets the buffer, and ReadFully loops pread from fixed offsets,
 * so no file position is shared. ReadFailed turns a read error into a result with no buffer.
 * ReadRegularFile adds the size limit and the start check before allocating; ReadRegularFileHead
 * only caps the length.
 */
#include "base/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "base/file_descriptor.h"

namespace quorvel {
namespace {

std::string KindProblem(mode_t mode) {
    if (S_ISDIR(mode))
        return "is a directory";
    if (S_ISFIFO(mode))
        return "is a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "is a device";
    if (S_ISSOCK(mode))
        return "is a socket";
    return "is not a regular file";
}

// Reads up to want bytes at offset; the count read, or -1 with errno set.
ssize_t ReadFully(int fd, std::uint8_t* into, std::size_t want, off_t offset) {
    std::size_t done = 0;
    while (done < want) {
        const ssize_t got =
            ::pread(fd, into + done, want - done, offset + static_cast<off_t>(done));
        // An interrupted pread is retried at the same offset.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;  // the file shrank meanwhile
        done += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

// Opens path for reading if it is a regular file; its size in size.
FileDescriptor OpenRegular(const std::filesystem::path& path, FileBytes& result,
                           std::uintmax_t& size) {
    // Non-blocking, so that opening a FIFO with no writer returns at once.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.IsValid()) {
        result.status = FileReadStatus::kCannotOpen;
        result.problem = std::strerror(errno);
        return fd;
    }
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) {
        result.status = FileReadStatus::kReadError;
        result.problem = std::strerror(errno);
        return {};
    }
    // A negative st_size is refused together with the other kinds, so the cast to unsigned below
    // never wraps.
    if (!S_ISREG(info.st_mode) || info.st_size < 0) {
        result.status = FileReadStatus::kNotRegular;
        result.problem = KindProblem(info.st_mode);
        return {};
    }
    size = static_cast<std::uintmax_t>(info.st_size);
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
    result.permissions = info.st_mode & 07777;
    return fd;
}

bool Allocate(FileBytes& result, std::size_t bytes) {
    try {
        result.data =
            std::make_unique_for_overwrite<std::uint8_t[]>(std::max<std::size_t>(bytes, 1));
        result.bufferSize = bytes;
        return true;
    } catch (const std::bad_alloc&) {
        result.status = FileReadStatus::kNoMemory;
        result.problem = "cannot have the memory to read it";
        return false;
    }
}

void ReadFailed(FileBytes& result) {
    // errno is read before the buffer is freed, since freeing may change it.
    result.problem = std::strerror(errno);
    result.data.reset();
    result.bufferSize = 0;
    result.status = FileReadStatus::kReadError;
}

}  // namespace

FileBytes ReadRegularFile(const std::filesystem::path& path, std::size_t headroom,
                          std::size_t tailroom, std::size_t maxFileSize,
                          std::span<const std::uint8_t> requiredStart) {
    FileBytes result;
    std::uintmax_t size = 0;
    const FileDescriptor fd = OpenRegular(path, result, size);
    if (!fd.IsValid())
        return result;

    // Also refuses a size that cannot have headroom and tailroom added within a size_t, reported
    // with the same text.
    if (size > maxFileSize || size > static_cast<std::size_t>(-1) - headroom - tailroom) {
        result.status = FileReadStatus::kTooLarge;
        result.problem = "is longer than " + std::to_string(maxFileSize) + " bytes";
        return result;
    }
    if (!requiredStart.empty()) {
        // At most 64 bytes are compared; a longer requiredStart is checked only on its first 64.
        std::uint8_t start[64];
        const std::size_t want = std::min(requiredStart.size(), sizeof start);
        const ssize_t got = ReadFully(fd.Get(), start, want, 0);
        if (got < 0) {
            ReadFailed(result);
            return result;
        }
        // A file shorter than the prefix fails here: with a 4-byte prefix and a 2-byte file, got
        // is 2, not 4.
        if (static_cast<std::size_t>(got) != want ||
            std::memcmp(start, requiredStart.data(), want) != 0) {
            result.status = FileReadStatus::kWrongStart;
            result.problem = "does not start as it must";
            return result;
        }
    }
    if (!Allocate(result, headroom + static_cast<std::size_t>(size) + tailroom))
        return result;

    // The whole file is read again from offset 0, so the checked prefix lands in the buffer too.
    const ssize_t done =
        ReadFully(fd.Get(), result.data.get() + headroom, static_cast<std::size_t>(size), 0);
    if (done < 0) {
        ReadFailed(result);
        return result;
    }
    // What follows the file moves up when the file came out shorter than its size.
    result.fileSize = static_cast<std::size_t>(done);
    // Example: headroom 8, size 100 and tailroom 4 allocate 112 bytes; if only 90 bytes arrive,
    // bufferSize is 102 and the tail room starts at 98.
    result.bufferSize = headroom + result.fileSize + tailroom;
    result.status = FileReadStatus::kOk;
    return result;
}

FileBytes ReadRegularFileHead(const std::filesystem::path& path, std::size_t maxBytes) {
    FileBytes result;
    std::uintmax_t size = 0;
    const FileDescriptor fd = OpenRegular(path, result, size);
    if (!fd.IsValid())
        return result;
    // Example: a 1 MiB file with maxBytes 256 allocates and reads 256 bytes, while a 10-byte file
    // reads 10.
    const auto want = static_cast<std::size_t>(std::min<std::uintmax_t>(size, maxBytes));
    if (!Allocate(result, want))
        return result;
    const ssize_t done = ReadFully(fd.Get(), result.data.get(), want, 0);
    if (done < 0) {
        ReadFailed(result);
        return result;
    }
    result.fileSize = static_cast<std::size_t>(done);
    result.bufferSize = result.fileSize;
    result.status = FileReadStatus::kOk;
    return result;
}

}  // namespace quorvel

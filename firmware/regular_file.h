#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace quorvel {

enum class FileReadStatus {
    kOk,
    kCannotOpen,  // missing, no rights, or not a regular file
    kTooLarge,    // longer than the caller allows
    kNoMemory,    // the buffer could not be had
    kReadError,   // opened, but reading failed
};

// A whole file in one buffer, with room left before and after it for the
// caller's own bytes: data[headroom, headroom + fileSize) holds the file.
struct FileBytes {
    FileReadStatus status = FileReadStatus::kCannotOpen;
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t fileSize = 0;  // bytes actually read
    std::size_t bufferSize = 0;
};

// Reads a regular file with one allocation. Anything else (a directory, a
// FIFO, a device) is refused without blocking: the file is opened
// non-blocking and checked before the first read. A file that grows while it
// is read is cut at the size it had when opened.
FileBytes ReadRegularFile(const std::filesystem::path& path, std::size_t headroom = 0,
                          std::size_t tailroom = 0,
                          std::size_t maxFileSize = static_cast<std::size_t>(-1));

}  // namespace quorvel

#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace quorvel {

enum class FileReadStatus {
    kOk,
    kCannotOpen,  // missing or no rights
    kNotRegular,  // a directory, a FIFO, a device...
    kTooLarge,    // longer than the caller allows
    kWrongStart,  // the first bytes are not the ones the caller asked for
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
    unsigned permissions = 0;  // the file's mode bits, as stat gives them
    // Why it failed, in a few words for a message naming the path:
    // "is a directory", "No such file or directory", ...
    std::string problem;

    std::span<const std::uint8_t> Contents(std::size_t headroom = 0) const {
        return {data.get() + headroom, fileSize};
    }
};

// What every file the tools read goes through. Reads a regular file with one
// allocation. Anything else (a directory, a FIFO, a device) is refused
// without blocking: the file is opened non-blocking and checked before the
// first read. A file longer than maxFileSize is refused before any buffer is
// had; one whose first bytes differ from requiredStart before the rest is
// read. A file that grows while it is read is cut at the size it had when opened.
FileBytes ReadRegularFile(const std::filesystem::path& path, std::size_t headroom = 0,
                          std::size_t tailroom = 0,
                          std::size_t maxFileSize = static_cast<std::size_t>(-1),
                          std::span<const std::uint8_t> requiredStart = {});

// The first bytes of a regular file, at most maxBytes of them, whatever its
// length: for files of which only a first line counts. Refuses what
// ReadRegularFile refuses, but never kTooLarge.
FileBytes ReadRegularFileHead(const std::filesystem::path& path, std::size_t maxBytes);

}  // namespace quorvel

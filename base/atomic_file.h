#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <stop_token>
#include <string>

namespace quorvel {

// Writes bytes to path through a temporary file beside it and a rename, so
// path holds either its old content or all of the new, with the given mode.
// A path that exists and is no regular file (a device, a FIFO, a folder, a
// symbolic link) is refused, never replaced. False with error saying why; no
// temporary file is left behind. A stop requested before the rename leaves
// path as it was.
bool WriteFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                         std::string& error, mode_t mode = 0644, const std::stop_token& stop = {});

}  // namespace quorvel

#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace quorvel {

// Writes bytes to path through a temporary file beside it and a rename, so
// path holds either its old content or all of the new. False with error
// saying why; no temporary file is left behind.
bool WriteFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                         std::string& error);

}  // namespace quorvel

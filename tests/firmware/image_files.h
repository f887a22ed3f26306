#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <vector>

#include "firmware/firmware_image.h"

namespace quorvel::test {

// Bytes that differ from run to run of the generator but not between runs.
inline std::vector<std::uint8_t> PatternBytes(std::size_t size, std::uint32_t seed = 1) {
    std::vector<std::uint8_t> bytes(size);
    std::minstd_rand generator(seed);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(generator() >> 7);
    return bytes;
}

// An image of body under a header whose uninterpreted bytes are not all zero.
inline std::vector<std::uint8_t> PackedImage(std::span<const std::uint8_t> body) {
    const auto rest = PatternBytes(kFirmwareHeaderRestSize, 99);
    return *PackFirmwareImage(body, MakeFirmwareHeader(rest));
}

inline std::filesystem::path WriteBytes(const std::filesystem::path& path,
                                        std::span<const std::uint8_t> bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
}

}  // namespace quorvel::test

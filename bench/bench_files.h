#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "firmware/firmware_image.h"
#include "protocol/protocol_secret.h"

namespace quorvel {

// The secret as the tools read it: 56 hexadecimal digits, owner-only.
inline bool WriteSecretFile(const std::filesystem::path& path, const ProtocolSecret& secret) {
    std::ofstream out(path);
    for (const auto byte : secret.Bytes()) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", byte);
        out << hex;
    }
    out << '\n';
    out.close();
    return out && ::chmod(path.c_str(), 0600) == 0;
}

// An image of a pseudo-random body of bodySize bytes, built in one buffer as
// large as the file: body filled in place, scrambled in place, digest appended.
inline bool WriteImage(const std::filesystem::path& path, std::size_t bodySize) {
    const std::size_t size = bodySize + kFirmwareOverhead;
    auto image = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    const FirmwareHeader header = MakeFirmwareHeader();
    std::copy(header.begin(), header.end(), image.get());
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (std::size_t i = kFirmwareHeaderSize; i < size - kFirmwareDigestSize; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        image[i] = static_cast<std::uint8_t>(state);
    }
    SealFirmwareImage({image.get(), size});
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.get()), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

}  // namespace quorvel

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/result_code.h"

namespace quorvel {

// A firmware image file: a 1024-byte header starting with the magic, the
// scrambled body, and the MD5 of everything before it in the last 16 bytes.
inline constexpr std::string_view kFirmwareMagic = "QUORVEL";
inline constexpr std::size_t kFirmwareHeaderSize = 1024;
inline constexpr std::size_t kFirmwareDigestSize = 16;
inline constexpr std::size_t kFirmwareOverhead = kFirmwareHeaderSize + kFirmwareDigestSize;
// The upload counts the body in a signed 32-bit length.
inline constexpr std::size_t kMaxFirmwareBodySize = std::numeric_limits<std::int32_t>::max();
// Bytes of the header after the magic; they only seed the body's key chain.
inline constexpr std::size_t kFirmwareHeaderRestSize = kFirmwareHeaderSize - kFirmwareMagic.size();

using FirmwareHeader = std::array<std::uint8_t, kFirmwareHeaderSize>;

// The magic followed by rest, cut to or padded with zeros to 1017 bytes.
FirmwareHeader MakeFirmwareHeader(std::span<const std::uint8_t> rest = {});

// XORs the body with the file's key chain: K0 = MD5(header), K(j+1) =
// MD5(K(j)), block j of 16 bytes with K(j). The same call scrambles and
// descrambles.
void ApplyImageKeyChain(std::span<std::uint8_t> body,
                        std::span<const std::uint8_t, kFirmwareHeaderSize> header);

struct ImageCheck {
    DevResult result = DEV_BAD_FILE;  // DEV_OK or DEV_BAD_FILE
    std::span<std::uint8_t> body;     // the plain body, inside the image, on success
};

// Tests a whole image file's bytes, magic first, then the digest, and
// changes nothing: DEV_OK or DEV_BAD_FILE. Too short a file, or a body
// longer than the upload can count, is DEV_BAD_FILE.
DevResult TestFirmwareImage(std::span<const std::uint8_t> image);

// Tests a whole image file's bytes (magic first, then the digest) and, when
// both hold, descrambles the body where it lies. Too short a file, or a body
// longer than the upload can count, is DEV_BAD_FILE; a failed test leaves
// the bytes untouched.
ImageCheck CheckFirmwareImage(std::span<std::uint8_t> image);

// An image file read into one buffer and checked, its body descrambled in place.
struct LoadedFirmware {
    DevResult result = DEV_NO_FILE;  // DEV_OK, DEV_NO_FILE or DEV_BAD_FILE
    std::unique_ptr<std::uint8_t[]> buffer;
    std::size_t fileSize = 0;
    std::span<std::uint8_t> body;  // inside buffer
    std::string problem;           // why the file could not be read, for DEV_NO_FILE
    // The SHA-256 digest of the file as read, in lower-case hexadecimal:
    // what a report names the image by. Set whenever the file was read whole.
    std::string sha256;
};

// DEV_NO_FILE when the path is no readable regular file; DEV_BAD_FILE when
// the buffer cannot be had or the file fails CheckFirmwareImage.
LoadedFirmware LoadFirmwareImage(const std::filesystem::path& path);

struct FirmwareFileTest {
    DevResult result = DEV_NO_FILE;  // DEV_OK, DEV_NO_FILE or DEV_BAD_FILE
    std::size_t bodySize = 0;        // on DEV_OK
    std::string problem;             // why the file could not be read, for DEV_NO_FILE
};

// Loads and tests an image file as LoadFirmwareImage does, without
// descrambling it or keeping it.
FirmwareFileTest TestFirmwareFile(const std::filesystem::path& path);

// Turns header | plain body | 16 spare bytes into a valid image in place:
// scrambles the body and writes the digest into the spare bytes. The image
// must hold at least kFirmwareOverhead bytes; the header is taken as it
// stands, magic or not, so tests can seal damaged images too.
void SealFirmwareImage(std::span<std::uint8_t> image);

// A new image of the plain body under header; nothing when the body is
// longer than kMaxFirmwareBodySize or memory runs out.
std::optional<std::vector<std::uint8_t>> PackFirmwareImage(
    std::span<const std::uint8_t> body, std::span<const std::uint8_t, kFirmwareHeaderSize> header);

}  // namespace quorvel

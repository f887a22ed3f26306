#include "firmware/firmware_image.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "base/regular_file.h"
#include "protocol/md5.h"

namespace quorvel {
namespace {

std::string Sha256Text(std::span<const std::uint8_t> bytes) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    ::SHA256(bytes.data(), bytes.size(), digest.data());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : digest) {
        text += kHex[byte >> 4];
        text += kHex[byte & 0x0f];
    }
    return text;
}

bool MagicMatches(std::span<const std::uint8_t> image) {
    // Byte for byte, so case matters.
    return image.size() >= kFirmwareMagic.size() &&
           std::memcmp(image.data(), kFirmwareMagic.data(), kFirmwareMagic.size()) == 0;
}

Md5Digest FileDigest(std::span<const std::uint8_t> image, Md5& md5) {
    md5.Start();
    md5.Add(image.first(image.size() - kFirmwareDigestSize));
    return md5.Finish();
}

// The whole file in one buffer; nothing, with result set, when that fails.
// The magic is read first, so that no other file is read whole.
FileBytes ReadImageFile(const std::filesystem::path& path, DevResult& result) {
    const auto magic = std::as_bytes(std::span(kFirmwareMagic));
    FileBytes file =
        ReadRegularFile(path, 0, 0, kMaxFirmwareBodySize + kFirmwareOverhead,
                        {reinterpret_cast<const std::uint8_t*>(magic.data()), magic.size()});
    switch (file.status) {
        case FileReadStatus::kOk:
            result = DEV_OK;
            return file;
        case FileReadStatus::kCannotOpen:
        case FileReadStatus::kNotRegular:
        case FileReadStatus::kReadError:
            result = DEV_NO_FILE;
            break;
        case FileReadStatus::kTooLarge:
        case FileReadStatus::kWrongStart:
        case FileReadStatus::kNoMemory:
            // The same words reach the operator as for a malformed file.
            result = DEV_BAD_FILE;
            break;
    }
    file.data.reset();
    return file;
}

}  // namespace

FirmwareHeader MakeFirmwareHeader(std::span<const std::uint8_t> rest) {
    FirmwareHeader header{};
    std::copy(kFirmwareMagic.begin(), kFirmwareMagic.end(), header.begin());
    const std::size_t taken = std::min(rest.size(), kFirmwareHeaderRestSize);
    std::copy_n(rest.begin(), taken, header.begin() + kFirmwareMagic.size());
    return header;
}

void ApplyImageKeyChain(std::span<std::uint8_t> body,
                        std::span<const std::uint8_t, kFirmwareHeaderSize> header) {
    if (body.empty())
        return;
    Md5 md5;
    md5.Add(header);
    Md5Digest key = md5.Finish();
    for (std::size_t offset = 0; offset < body.size(); offset += key.size()) {
        const std::size_t n = std::min(key.size(), body.size() - offset);
        for (std::size_t i = 0; i < n; ++i)
            body[offset + i] ^= key[i];
        if (offset + n == body.size())
            break;
        md5.Start();
        md5.Add(key);
        key = md5.Finish();
    }
}

DevResult TestFirmwareImage(std::span<const std::uint8_t> image) {
    if (image.size() < kFirmwareOverhead || image.size() - kFirmwareOverhead > kMaxFirmwareBodySize)
        return DEV_BAD_FILE;
    if (!MagicMatches(image))
        return DEV_BAD_FILE;
    Md5 md5;
    const Md5Digest digest = FileDigest(image, md5);
    if (!std::equal(digest.begin(), digest.end(), image.end() - kFirmwareDigestSize))
        return DEV_BAD_FILE;
    return DEV_OK;
}

ImageCheck CheckFirmwareImage(std::span<std::uint8_t> image) {
    ImageCheck check;
    if (TestFirmwareImage(image) != DEV_OK)
        return check;

    check.body = image.subspan(kFirmwareHeaderSize, image.size() - kFirmwareOverhead);
    ApplyImageKeyChain(check.body, image.first<kFirmwareHeaderSize>());
    check.result = DEV_OK;
    return check;
}

LoadedFirmware LoadFirmwareImage(const std::filesystem::path& path) {
    LoadedFirmware loaded;
    FileBytes file = ReadImageFile(path, loaded.result);
    loaded.problem = file.problem;
    if (!file.data)
        return loaded;
    loaded.sha256 = Sha256Text({file.data.get(), file.fileSize});
    const ImageCheck check = CheckFirmwareImage({file.data.get(), file.fileSize});
    loaded.result = check.result;
    if (check.result != DEV_OK)
        return loaded;
    loaded.buffer = std::move(file.data);
    loaded.fileSize = file.fileSize;
    loaded.body = check.body;
    return loaded;
}

FirmwareFileTest TestFirmwareFile(const std::filesystem::path& path) {
    FirmwareFileTest test;
    const FileBytes file = ReadImageFile(path, test.result);
    test.problem = file.problem;
    if (!file.data)
        return test;
    test.result = TestFirmwareImage({file.data.get(), file.fileSize});
    if (test.result == DEV_OK)
        test.bodySize = file.fileSize - kFirmwareOverhead;
    return test;
}

void SealFirmwareImage(std::span<std::uint8_t> image) {
    if (image.size() < kFirmwareOverhead)
        return;
    ApplyImageKeyChain(image.subspan(kFirmwareHeaderSize, image.size() - kFirmwareOverhead),
                       image.first<kFirmwareHeaderSize>());
    Md5 md5;
    const Md5Digest digest = FileDigest(image, md5);
    std::copy(digest.begin(), digest.end(), image.end() - kFirmwareDigestSize);
}

std::optional<std::vector<std::uint8_t>> PackFirmwareImage(
    std::span<const std::uint8_t> body, std::span<const std::uint8_t, kFirmwareHeaderSize> header) {
    if (body.size() > kMaxFirmwareBodySize)
        return std::nullopt;
    try {
        std::vector<std::uint8_t> image(body.size() + kFirmwareOverhead);
        std::copy(header.begin(), header.end(), image.begin());
        std::copy(body.begin(), body.end(), image.begin() + kFirmwareHeaderSize);
        SealFirmwareImage(image);
        return image;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace quorvel

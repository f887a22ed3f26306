// Feeds arbitrary bytes to the image check. The first input byte picks how:
// as they are, as an image made acceptable (magic set and digest sealed, so
// that the descrambling runs), or through a file the loader reads. An image
// that passes must give back its own bytes when sealed again.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/file_descriptor.h"
#include "firmware/firmware_image.h"

namespace {

using namespace quorvel;

void CheckRoundTrip(std::vector<std::uint8_t> image) {
    const auto original = image;
    const ImageCheck check = CheckFirmwareImage(image);
    if (check.result != DEV_OK) {
        if (image != original)
            __builtin_trap();  // a refused image must be left alone
        return;
    }
    if (check.body.size() != image.size() - kFirmwareOverhead)
        __builtin_trap();
    SealFirmwareImage(image);
    if (image != original)
        __builtin_trap();
}

void ThroughFile(const std::vector<std::uint8_t>& bytes) {
    static const FileDescriptor file(::memfd_create("fuzz-image", MFD_CLOEXEC));
    if (!file.IsValid() || ::ftruncate(file.Get(), 0) != 0 ||
        ::pwrite(file.Get(), bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        return;
    const std::string path = "/proc/self/fd/" + std::to_string(file.Get());
    const LoadedFirmware loaded = LoadFirmwareImage(path);
    auto copy = bytes;
    if (loaded.result != CheckFirmwareImage(copy).result)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    std::vector<std::uint8_t> image(data + 1, data + size);
    switch (data[0] % 4) {
        case 0:
            CheckRoundTrip(std::move(image));
            break;
        case 1:
        case 2:
            if (image.size() >= kFirmwareOverhead) {
                std::copy(kFirmwareMagic.begin(), kFirmwareMagic.end(), image.begin());
                SealFirmwareImage(image);
            }
            CheckRoundTrip(std::move(image));
            break;
        default:
            ThroughFile(image);
            break;
    }
    return 0;
}

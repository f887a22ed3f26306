// Feeds arbitrary bytes to the simulator's configuration parser. Whatever it
// accepts must be a fleet the simulator agrees to run, and must list; the
// texts it reads go through the Latin-1 conversion, fuzzed here on its own too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "simulator/device_listing.h"
#include "simulator/latin1_text.h"
#include "simulator/sim_config.h"
#include "simulator/virtual_device.h"
#include "support/test_secret.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // Whatever converts must give the input back when written as UTF-8 again,
    // so an overlong or otherwise ill-formed sequence cannot slip through.
    const Latin1Conversion latin1 = Utf8ToLatin1(text);
    if (latin1.ok) {
        std::string again;
        for (const char c : latin1.text) {
            const auto byte = static_cast<std::uint8_t>(c);
            if (byte < 0x80) {
                again += c;
            } else {
                again += static_cast<char>(0xc0 | (byte >> 6));
                again += static_cast<char>(0x80 | (byte & 0x3f));
            }
        }
        if (again != text)
            __builtin_trap();
    }
    (void)Latin1ForDisplay(text);

    DevicesLoadResult result = ParseDevicesJson(text);
    if (!result.devices) {
        if (result.error.empty())
            __builtin_trap();  // a refusal always says why
        return 0;
    }
    for (const DeviceConfig& device : *result.devices) {
        if (device.password.size() > kMaxPasswordLength)
            __builtin_trap();
        (void)MakeDeviceRecord(device);
    }
    (void)FormatDeviceList(*result.devices);
    SimConfig config;
    config.secret = test::TestSecret();
    config.devices = std::move(*result.devices);
    if (!ValidateSimConfig(config).empty())
        __builtin_trap();  // the parser let through what the simulator refuses
    return 0;
}

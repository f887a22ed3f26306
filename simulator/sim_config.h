#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/datagram.h"
#include "protocol/device_record.h"
#include "protocol/ipv4.h"
#include "protocol/protocol_secret.h"
#include "simulator/device_faults.h"

namespace quorvel {

inline constexpr std::size_t kMaxSimulatedDevices = 4096;
// A device without serial ports reports 0 or -1; the tools must cope with both.
inline constexpr std::int32_t kMinPortCount = -1;
inline constexpr std::int32_t kMaxPortCount = 32;
inline constexpr std::uint32_t kDefaultRebootMs = 3000;
inline constexpr std::uint32_t kDefaultUploadIdleMs = 300;
inline constexpr std::uint32_t kMinUploadIdleMs = 10;
// The longest password a device holds.
inline constexpr std::size_t kMaxPasswordLength = 32;
// Far more than 4096 devices with every field take.
inline constexpr std::size_t kMaxConfigFileBytes = 16 * 1024 * 1024;

// One simulated device. Name, position and firmware hold the Latin-1 bytes
// the record carries; the record cuts them to what fits its fields.
struct DeviceConfig {
    std::string name;
    std::string position;
    std::int32_t ports = 16;
    MacBytes mac{};
    Ipv4Bytes ip{};
    std::string firmware = "2.2.0";
    std::string password;  // empty: the device has none
    DeviceFaults faults;
};

struct SimConfig {
    Ipv4Bytes listen{0, 0, 0, 0};
    std::uint16_t port = PROTOCOL_PORT;  // 0: the system chooses
    // Requests sent here concern every device, as do those to 255.255.255.255
    // and to any address ending in .255.
    Ipv4Bytes broadcast = kLimitedBroadcast;
    // The replies of one burst are spread so that the last leaves this long
    // after the request; 0 sends them back to back.
    std::uint32_t replyDelayMs = 0;
    std::vector<DeviceConfig> devices;
    std::optional<ProtocolSecret> secret;
    // A firmware body has ended once its upload pauses this long.
    std::uint32_t uploadIdleMs = kDefaultUploadIdleMs;
    // Where received bodies go as <MAC text>.bin; empty: nowhere, only their
    // length and MD5 are logged.
    std::filesystem::path uploadDir{};
    // Also keeps each device's last body in memory, for UploadService::LastBody.
    // For programs that run the simulator in process and look at the bodies;
    // off, so that a fleet of large bodies costs no memory once received.
    bool keepBodiesInMemory = false;
    // A rebooted device is silent this long.
    std::uint32_t rebootMs = kDefaultRebootMs;
    // Uploads the whole fleet serves at once; 0: kMaxUploadWorkers.
    std::size_t uploadsAtOnce = 0;
    // The firmware version (Latin-1) a device reports once it has taken a
    // whole firmware body, as one that runs the new image; empty: the one
    // it had.
    std::string firmwareAfterUpload{};
};

// Device number index (from 0) of the generated fleet: "Quorvel-<index+1>",
// 16 ports, MAC 02-51-00-00-HH-LL from index + 1, address 127.0.<hi>.<lo>
// counting from 127.0.0.11 and skipping .0 and .255, firmware 2.2.0.
DeviceConfig MakeGeneratedDevice(std::size_t index);

// count generated devices, skipping any address or MAC that a device in taken holds.
std::vector<DeviceConfig> GenerateDevices(std::size_t count,
                                          std::span<const DeviceConfig> taken = {});

struct DevicesLoadResult {
    std::optional<std::vector<DeviceConfig>> devices;
    std::string error;  // set when devices is empty; names the device and the field
};

// {"devices": [{"name", "position", "ports", "mac", "ip", "firmware",
// "password", "faults": {...}}]}; "mac" and "ip" are required. The texts are
// UTF-8 and must have a Latin-1 form; "faults" takes the keys of FaultSwitches().
DevicesLoadResult ParseDevicesJson(std::string_view text);
// A regular file of at most kMaxConfigFileBytes; errors name the path.
DevicesLoadResult LoadDevicesFile(const std::filesystem::path& path);

struct PasswordLoadResult {
    std::optional<std::string> password;  // empty text: no password
    std::string error;                    // set when password is empty; names the path
};

// The first line of a regular file, without its line end, of at most
// kMaxPasswordLength bytes.
PasswordLoadResult LoadPasswordFile(const std::filesystem::path& path);

// Why a device cannot hold this password, or empty.
std::string CheckPassword(std::string_view password);

// Empty when the simulator can run this configuration, else why not.
std::string ValidateSimConfig(const SimConfig& config);

// Empty when no two devices share a MAC, else which two do and the MAC.
std::string CheckDistinctMacs(std::span<const DeviceConfig> devices);

// Why this device's address is refused, or empty.
std::string CheckDeviceAddress(const Ipv4Bytes& address);

}  // namespace quorvel

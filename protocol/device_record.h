#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/ipv4.h"

namespace quorvel {

using MacBytes = std::array<std::uint8_t, 6>;

inline constexpr std::size_t kDeviceRecordSize = 68;

// The device description of a search reply, in host form: integers in host
// order, the address still in network order, every text terminated inside its field.
struct DeviceRecord {
    std::array<char, 20> ServerName{};
    std::array<char, 20> ServerPosition{};
    std::int32_t PortCount = 0;
    MacBytes MacAddress{};
    std::array<std::uint8_t, 2> Reserved{};  // not read; kept as received
    Ipv4Bytes IpAddress{};
    std::array<char, 8> FirmwareVersion{};
    std::uint32_t PasswordSet = 0;

    friend bool operator==(const DeviceRecord&, const DeviceRecord&) = default;
};

// Reads the 68 wire bytes (already uncovered): big-endian integers to host
// order, and the last byte of each text field forced to 0.
DeviceRecord DecodeDeviceRecord(std::span<const std::uint8_t, kDeviceRecordSize> wire);

// Writes the wire form of a record, as a device puts it into its reply.
void EncodeDeviceRecord(const DeviceRecord& record,
                        std::span<std::uint8_t, kDeviceRecordSize> wire);

}  // namespace quorvel

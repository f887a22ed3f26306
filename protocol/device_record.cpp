#include "protocol/device_record.h"

#include <algorithm>

#include "protocol/byte_order.h"

namespace quorvel {
namespace {

enum : std::size_t {
    kNameOffset = 0,
    kPositionOffset = 20,
    kPortCountOffset = 40,
    kMacOffset = 44,
    kReservedOffset = 50,
    kIpOffset = 52,
    kFirmwareOffset = 56,
    kPasswordSetOffset = 64,
};

template <std::size_t N>
void ReadText(const std::uint8_t* bytes, std::array<char, N>& field) {
    std::copy_n(bytes, N, reinterpret_cast<std::uint8_t*>(field.data()));
    field[N - 1] = '\0';
}

template <std::size_t N>
void WriteText(const std::array<char, N>& field, std::uint8_t* bytes) {
    std::copy_n(reinterpret_cast<const std::uint8_t*>(field.data()), N, bytes);
}

}  // namespace

DeviceRecord DecodeDeviceRecord(std::span<const std::uint8_t, kDeviceRecordSize> wire) {
    const std::uint8_t* bytes = wire.data();
    DeviceRecord record;
    ReadText(bytes + kNameOffset, record.ServerName);
    ReadText(bytes + kPositionOffset, record.ServerPosition);
    record.PortCount = static_cast<std::int32_t>(ReadBigEndian32(bytes + kPortCountOffset));
    std::copy_n(bytes + kMacOffset, record.MacAddress.size(), record.MacAddress.begin());
    std::copy_n(bytes + kReservedOffset, record.Reserved.size(), record.Reserved.begin());
    std::copy_n(bytes + kIpOffset, record.IpAddress.size(), record.IpAddress.begin());
    ReadText(bytes + kFirmwareOffset, record.FirmwareVersion);
    record.PasswordSet = ReadBigEndian32(bytes + kPasswordSetOffset);
    return record;
}

void EncodeDeviceRecord(const DeviceRecord& record,
                        std::span<std::uint8_t, kDeviceRecordSize> wire) {
    std::uint8_t* bytes = wire.data();
    WriteText(record.ServerName, bytes + kNameOffset);
    WriteText(record.ServerPosition, bytes + kPositionOffset);
    WriteBigEndian32(static_cast<std::uint32_t>(record.PortCount), bytes + kPortCountOffset);
    std::copy(record.MacAddress.begin(), record.MacAddress.end(), bytes + kMacOffset);
    std::copy(record.Reserved.begin(), record.Reserved.end(), bytes + kReservedOffset);
    std::copy(record.IpAddress.begin(), record.IpAddress.end(), bytes + kIpOffset);
    WriteText(record.FirmwareVersion, bytes + kFirmwareOffset);
    WriteBigEndian32(record.PasswordSet, bytes + kPasswordSetOffset);
}

}  // namespace quorvel

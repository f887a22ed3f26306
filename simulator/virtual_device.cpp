#include "simulator/virtual_device.h"

#include <algorithm>
#include <string_view>

namespace quorvel {
namespace {

// Copies what fits and leaves at least one terminating zero, as the firmware does.
template <std::size_t N>
void CopyText(std::string_view text, std::array<char, N>& field) {
    field.fill('\0');
    std::copy_n(text.begin(), std::min(text.size(), N - 1), field.begin());
}

}  // namespace

DeviceRecord MakeDeviceRecord(const DeviceConfig& config) {
    DeviceRecord record;
    CopyText(config.name, record.ServerName);
    CopyText(config.position, record.ServerPosition);
    record.PortCount = config.ports;
    record.MacAddress = config.mac;
    record.IpAddress = config.faults.recordIp.value_or(config.ip);
    CopyText(config.firmware, record.FirmwareVersion);
    record.PasswordSet = config.password.empty() ? 0 : 1;
    return record;
}

VirtualDevice::VirtualDevice(DeviceConfig config)
    : config_(std::move(config)), record_(MakeDeviceRecord(config_)) {
    EncodeDeviceRecord(record_, recordWire_);
}

}  // namespace quorvel

#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "protocol/device_record.h"
#include "simulator/sim_config.h"

namespace quorvel {

// The record a device sends about itself: texts cut to fit their fields
// (always terminated), the record_ip fault applied.
DeviceRecord MakeDeviceRecord(const DeviceConfig& config);

// One simulated device: its configuration and what it says about itself.
// Later protocol steps keep their per-device state (login, upload) here.
class VirtualDevice {
public:
    explicit VirtualDevice(DeviceConfig config);

    const DeviceConfig& Config() const { return config_; }
    const DeviceFaults& Faults() const { return config_.faults; }
    // Where the device is reached, whatever its record says.
    const Ipv4Bytes& Address() const { return config_.ip; }
    const DeviceRecord& Record() const { return record_; }
    std::span<const std::uint8_t, kDeviceRecordSize> RecordWire() const { return recordWire_; }

private:
    DeviceConfig config_;
    DeviceRecord record_;
    std::array<std::uint8_t, kDeviceRecordSize> recordWire_{};
};

}  // namespace quorvel

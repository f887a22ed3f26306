#pragma once

#include <span>
#include <string>

#include "simulator/sim_config.h"

namespace quorvel {

// The switched-on faults as config keys, e.g. "silent,record_ip=10.0.0.9"; "-" for none.
std::string DescribeFaults(const DeviceFaults& faults);

// One line per device under a header: number, name and position as the
// record carries them (in UTF-8), address, MAC, ports, password yes/no,
// faults. Control characters show as '?', so a crafted name cannot drive the
// terminal.
std::string FormatDeviceList(std::span<const DeviceConfig> devices);

}  // namespace quorvel

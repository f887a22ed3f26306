#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// The most ports a device has: one bit each in the kill-ports mask.
inline constexpr int kMaxDevicePorts = 32;

// Reads "1,3" or "1-4,9": port numbers and ascending ranges joined by
// commas, nothing else. Gives the mask with bit p - 1 set for each port p, or
// nothing with error saying why, also for a port outside 1 to highestPort.
std::optional<std::uint32_t> ParsePortList(std::string_view text, int highestPort,
                                           std::string& error);

// "Port 17 is outside 1 to 16".
std::string PortOutsideMessage(int port, int highestPort);

}  // namespace quorvel

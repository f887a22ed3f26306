#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// An IPv4 address as it travels: four bytes, first octet first.
using Ipv4Bytes = std::array<std::uint8_t, 4>;

inline constexpr Ipv4Bytes kLimitedBroadcast{255, 255, 255, 255};

// The classic dotted notation: one to four parts, each decimal, octal with a
// leading 0 or hexadecimal with a leading 0x ("10.1.2" is 10.1.0.2). Nothing
// else may stand in the text, white space included.
std::optional<Ipv4Bytes> ParseDottedAddress(std::string_view text);

// What the IP address prompt accepts for a device: at most 15 characters, a
// dotted address that is neither 0.0.0.0 nor 255.255.255.255.
std::optional<Ipv4Bytes> ParseDeviceAddress(std::string_view text);

// What the command line takes: four decimal numbers 0 to 255 joined by dots,
// without leading zeros, and nothing else.
std::optional<Ipv4Bytes> ParseStrictAddress(std::string_view text);

// False for addresses no device on a LAN can hold: 0.0.0.0/8, loopback
// 127.0.0.0/8, multicast 224.0.0.0/4 and everything from 240.0.0.0 up.
bool IsHostAddress(const Ipv4Bytes& address);

std::string FormatIpv4(const Ipv4Bytes& address);

}  // namespace quorvel

#pragma once

// Address ranges to search by unicast: devices beyond the broadcast domain,
// in other VLANs or routed subnets. A range is a network in CIDR notation
// ("10.20.0.0/22") or one address ("10.20.0.7").

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "protocol/ipv4.h"

namespace quorvel {

// The most addresses one search asks, in one range and in all: a /16. At
// the paced rate of kAddressRequestsPerSecond that is about 4.4 minutes;
// anything larger is a mistake more often than a fleet.
inline constexpr std::size_t kMostRangeAddresses = 65536;
inline constexpr int kShortestRangePrefix = 16;

struct AddressRange {
    Ipv4Bytes network{};
    int prefix = 32;

    // "10.20.0.0/22", or the address alone for a /32.
    std::string Text() const;
    // The addresses asked: every one for a /31 or /32, else all but the
    // network and broadcast addresses.
    std::size_t HostCount() const;
    void AppendHosts(std::vector<Ipv4Bytes>& hosts) const;

    friend bool operator==(const AddressRange&, const AddressRange&) = default;
};

// The range the text names, or nothing with refusal set to the reason in the
// operator's words. Refused: anything but an address or an address and a
// prefix length (four decimal numbers, "/", 0 to 32); a network address with
// host bits set (the network meant is named); more than kMostRangeAddresses
// addresses; 0.0.0.0/8, multicast, the reserved 240.0.0.0/4 and the limited
// broadcast, which no device holds. Loopback is taken (tests, simulators).
std::optional<AddressRange> ParseAddressRange(std::string_view text, std::string& refusal);

// Every address of the ranges, in the order given, each once; nothing with
// refusal set when they hold more than kMostRangeAddresses distinct ones.
std::optional<std::vector<Ipv4Bytes>> RangeHosts(std::span<const AddressRange> ranges,
                                                 std::string& refusal);

// Requests of a range search that could not leave this host, said when any
// could not: "12 of 1022 requests of the range search could not be sent",
// with the system's reason when none could.
std::string RangeRequestsUnsentMessage(std::size_t unsent, std::size_t asked,
                                       const std::error_code& reason);

// "10.20.0.0/22, 10.30.1.7"
std::string RangesText(std::span<const AddressRange> ranges);

}  // namespace quorvel

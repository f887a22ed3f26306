#pragma once

#include <functional>
#include <string>
#include <vector>

#include "frontend/address_range.h"
#include "frontend/fleet_search.h"

namespace CLI {
class App;
}

namespace quorvel {

// --seconds N: how long a broadcast search waits for answers.
void AddSearchSecondsOption(CLI::App& subcommand, int& seconds, const std::string& description);

// --rounds N: how many broadcast searches may run when more devices answer
// than the list holds, each leaving out the devices already heard.
void AddSearchRoundsOption(CLI::App& subcommand, int& rounds);

// --range CIDR (may be given again): address ranges asked by unicast beside
// the broadcast search, checked as they are parsed, one by one and in all
// (RangeHosts); --rate N: how many requests a second that search sends.
void AddRangeOptions(CLI::App& subcommand, std::vector<AddressRange>& ranges,
                     int& requestsPerSecond);

// What the operator is told before a range search starts: how many addresses
// and how long it takes at the rate.
std::string RangeSearchStartNotice(const std::vector<AddressRange>& ranges, int requestsPerSecond);

// Sets hooks so that the first request of the ranges' search, in any search
// that uses these hooks, tells notice RangeSearchStartNotice: once, however
// many searches follow.
void TellRangeSearchOnce(FleetSearchHooks& hooks, const std::vector<AddressRange>& ranges,
                         int requestsPerSecond, std::function<void(const std::string&)> notice);

// The options of every command that finds one device and may need its
// password: --seconds for a search by MAC address, and --password-file.
void AddDeviceOptions(CLI::App& subcommand, int& seconds, std::string& passwordFile);

}  // namespace quorvel

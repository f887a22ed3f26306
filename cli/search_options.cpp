#include "cli/search_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <memory>
#include <utility>

#include "frontend/fleet_search.h"
#include "protocol/device_table.h"
#include "protocol/protocol_client.h"

namespace quorvel {

void AddSearchSecondsOption(CLI::App& subcommand, int& seconds, const std::string& description) {
    subcommand.add_option("--seconds", seconds, description)
        ->check(CLI::Validator(
            [](std::string& text) {
                int value = -1;
                const auto [end, error] =
                    std::from_chars(text.data(), text.data() + text.size(), value);
                if (error == std::errc() && end == text.data() + text.size() && value >= 0 &&
                    value <= kLongestWaitSeconds)
                    return std::string();
                return "give a whole number of seconds from 0 to " +
                       std::to_string(kLongestWaitSeconds) + ", not '" + text + "'";
            },
            ""))
        ->type_name("N")
        ->capture_default_str();
}

void AddSearchRoundsOption(CLI::App& subcommand, int& rounds) {
    subcommand
        .add_option("--rounds", rounds,
                    "When more devices answer than the list's " +
                        std::to_string(DeviceTable::kCapacity) +
                        " holds, search again without the devices heard, up to N searches in "
                        "all (1: one search, the rest left out)")
        ->check(CLI::Range(1, kMostSearchRounds))
        ->type_name("N")
        ->capture_default_str();
}

void AddRangeOptions(CLI::App& subcommand, std::vector<AddressRange>& ranges,
                     int& requestsPerSecond) {
    subcommand
        .add_option_function<std::vector<std::string>>(
            "--range",
            [&ranges](const std::vector<std::string>& texts) {
                ranges.clear();
                std::string refusal;
                for (const std::string& text : texts) {
                    const auto range = ParseAddressRange(text, refusal);
                    if (!range)
                        throw CLI::ValidationError("--range", refusal);
                    ranges.push_back(*range);
                }
                if (!RangeHosts(ranges, refusal))
                    throw CLI::ValidationError("--range", refusal);
            },
            "Also ask each address of this range by unicast, for devices a broadcast does not "
            "reach (other VLANs, routed subnets): a network such as 10.20.0.0/22 (its network "
            "and broadcast addresses left out) or one address; may be given again, " +
                std::to_string(kMostRangeAddresses) + " addresses (a /16) in all at most")
        ->type_name("CIDR")
        ->allow_extra_args(false)
        ->take_all();
    subcommand
        .add_option(
            "--rate", requestsPerSecond,
            "Requests per second of the range search. An address nobody holds on an attached "
            "subnet costs up to three ARP broadcasts and a pending neighbour entry for about "
            "3 s; Linux keeps 1024 neighbour entries by default, and 250 a second keeps the "
            "table from overflowing: a /22 takes about 4 s, a /16 about 4.4 minutes")
        ->check(CLI::Range(kFewestAddressRequestsPerSecond, kMostAddressRequestsPerSecond))
        ->type_name("N")
        ->capture_default_str();
}

std::string RangeSearchStartNotice(const std::vector<AddressRange>& ranges, int requestsPerSecond) {
    std::string refusal;
    const auto hosts = RangeHosts(ranges, refusal);
    const std::size_t count = hosts ? hosts->size() : 0;
    const std::size_t rate = static_cast<std::size_t>(std::max(requestsPerSecond, 1));
    // The requests, then the grace period for the last replies.
    const std::size_t seconds = (count + rate - 1) / rate + kAddressSearchGraceMs / 1000;
    return "Asking " + std::to_string(count) + (count == 1 ? " address" : " addresses") + " of " +
           RangesText(ranges) + " by unicast, " + std::to_string(requestsPerSecond) +
           " a second: about " + std::to_string(seconds) + " s";
}

void AddDeviceOptions(CLI::App& subcommand, int& seconds, std::string& passwordFile) {
    AddSearchSecondsOption(subcommand, seconds,
                           "How long the broadcast search for a MAC address waits for answers");
    subcommand
        .add_option("--password-file", passwordFile,
                    "Read the device's password from this file's first line, or from standard "
                    "input's with - (otherwise it is asked for on the terminal when the device "
                    "has one)")
        ->type_name("FILE");
}

void TellRangeSearchOnce(FleetSearchHooks& hooks, const std::vector<AddressRange>& ranges,
                         int requestsPerSecond, std::function<void(const std::string&)> notice) {
    auto told = std::make_shared<bool>(false);
    hooks.rangeProgress = [told, text = RangeSearchStartNotice(ranges, requestsPerSecond),
                           notice = std::move(notice)](const AddressSearchProgress&) {
        if (!std::exchange(*told, true))
            notice(text);
    };
}

}  // namespace quorvel

#include "cli/search_options.h"

#include <CLI/CLI.hpp>
#include <charconv>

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

}  // namespace quorvel

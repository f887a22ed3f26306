#pragma once

#include <string>

namespace CLI {
class App;
}

namespace quorvel {

// --seconds N: how long a broadcast search waits for answers.
void AddSearchSecondsOption(CLI::App& subcommand, int& seconds, const std::string& description);

// --rounds N: how many broadcast searches may run when more devices answer
// than the list holds, each leaving out the devices already heard.
void AddSearchRoundsOption(CLI::App& subcommand, int& rounds);

// The options of every command that finds one device and may need its
// password: --seconds for a search by MAC address, and --password-file.
void AddDeviceOptions(CLI::App& subcommand, int& seconds, std::string& passwordFile);

}  // namespace quorvel

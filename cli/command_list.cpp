#include "cli/command_list.h"

namespace quorvel {

std::vector<std::unique_ptr<Command>> MakeAllCommands() {
    std::vector<std::unique_ptr<Command>> commands;
    commands.push_back(MakeSearchCommand());
    commands.push_back(MakeWatchCommand());
    commands.push_back(MakeExporterCommand());
    commands.push_back(MakeConnectCommand());
    commands.push_back(MakeSetIpCommand());
    commands.push_back(MakeRebootCommand());
    commands.push_back(MakeKillPortsCommand());
    commands.push_back(MakeUpgradeCommand());
    commands.push_back(MakeImageCommand());
    return commands;
}

}  // namespace quorvel

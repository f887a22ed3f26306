#pragma once

#include <memory>
#include <vector>

#include "cli/command.h"

namespace quorvel {

// One factory per command, defined in the command's own file.
std::unique_ptr<Command> MakeSearchCommand();
std::unique_ptr<Command> MakeConnectCommand();
std::unique_ptr<Command> MakeSetIpCommand();
std::unique_ptr<Command> MakeRebootCommand();
std::unique_ptr<Command> MakeKillPortsCommand();
std::unique_ptr<Command> MakeUpgradeCommand();
std::unique_ptr<Command> MakeImageCommand();
std::unique_ptr<Command> MakeWatchCommand();
std::unique_ptr<Command> MakeExporterCommand();

// Every command of the tool, in the order --help lists them.
std::vector<std::unique_ptr<Command>> MakeAllCommands();

}  // namespace quorvel

#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <vector>

#include "cli/command.h"
#include "cli/global_options.h"

namespace quorvel {

// The tool's command line as CLI11 parses it: the global options and one
// subcommand per command, with their help. The tool parses with it and the
// build writes the shell completion from it, so the two never differ.
class CommandLine {
public:
    CommandLine();
    // The options are bound to the members, so the object stays where it is made.
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    CLI::App& Application() { return app_; }
    const CLI::App& Application() const { return app_; }
    const GlobalOptions& Global() const { return global_; }
    const std::vector<std::unique_ptr<Command>>& Commands() const { return commands_; }

    // The command a successful parse named, or null.
    Command* ParsedCommand() const;

private:
    GlobalOptions global_;
    std::vector<std::unique_ptr<Command>> commands_;
    std::vector<CLI::App*> subcommands_;  // subcommands_[i] parses commands_[i]
    CLI::App app_;
};

}  // namespace quorvel

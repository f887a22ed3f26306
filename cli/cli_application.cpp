#include "cli/cli_application.h"

#include <CLI/CLI.hpp>
#include <exception>
#include <ostream>

#include "cli/command_list.h"
#include "cli/exit_status.h"
#include "cli/global_options.h"

namespace quorvel {
namespace {

int ParseAndRun(int argc, const char* const* argv, CommandStreams streams,
                const std::stop_token& stop) {
    CLI::App app("Finds and maintains Quorvel terminal servers on the LAN.", "quorvel");
    app.set_version_flag("--version", "quorvel " QUORVEL_VERSION_TEXT);
    app.require_subcommand(1);

    GlobalOptions global;
    AddGlobalOptions(app, global);

    const std::vector<std::unique_ptr<Command>> commands = MakeAllCommands();
    std::vector<CLI::App*> subcommands;
    for (const auto& command : commands) {
        CLI::App* subcommand = app.add_subcommand(command->Name(), command->Description());
        // The global options are also taken after the command's name.
        subcommand->fallthrough();
        subcommand->footer("Global options (see quorvel --help) may also follow the command.");
        command->AddOptions(*subcommand);
        subcommands.push_back(subcommand);
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // --help and --version end here with status 0; every other parse error
        // is a usage error.
        const int status = app.exit(error, streams.out, streams.err);
        return status == 0 ? kExitOk : kExitUsage;
    }

    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (subcommands[i]->parsed())
            return commands[i]->Run(global, streams, stop);
    }
    return kExitUsage;
}

}  // namespace

int RunCommandLine(int argc, const char* const* argv, CommandStreams streams,
                   const std::stop_token& stop) {
    try {
        return ParseAndRun(argc, argv, streams, stop);
    } catch (const std::exception& error) {
        streams.err << "quorvel: internal error: " << error.what() << '\n';
    } catch (...) {
        streams.err << "quorvel: internal error\n";
    }
    return kExitSoftware;
}

}  // namespace quorvel

#include "cli/cli_application.h"

#include <CLI/CLI.hpp>
#include <exception>
#include <optional>
#include <ostream>
#include <string_view>

#include "cli/command_line.h"
#include "cli/exit_status.h"
#include "cli/standard_output.h"

namespace quorvel {
namespace {

// The first word that is neither an option nor the value of a global one:
// the command the user meant, known or not.
std::optional<std::string> CommandWord(const CLI::App& app, int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == "--")
            return i + 1 < argc ? std::optional<std::string>(argv[i + 1]) : std::nullopt;
        if (!word.starts_with('-'))
            return std::string(word);
        // A flag expects no value; every other option of the app takes one word.
        const CLI::Option* option = app.get_option_no_throw(std::string(word));
        if (option != nullptr && option->get_items_expected_max() > 0)
            ++i;
    }
    return std::nullopt;
}

// Says the command is unknown and lists the known ones; false when it is known.
bool RefuseUnknownCommand(int argc, const char* const* argv, const CommandLine& line,
                          std::ostream& err) {
    const auto word = CommandWord(line.Application(), argc, argv);
    if (!word)
        return false;
    std::string known;
    for (const auto& command : line.Commands()) {
        if (command->Name() == *word)
            return false;
        known += (known.empty() ? "" : ", ") + command->Name();
    }
    err << "Unknown command '" << *word << "'; the commands are " << known << ".\n"
        << "Run with --help for more information.\n";
    return true;
}

// Output that could not be written is a failure of its own, not a success.
int CheckOutput(int status, CommandStreams streams) {
    streams.out.flush();
    if (streams.out)
        return status;
    streams.err << "Cannot write the output: " << OutputProblem(streams.out) << '\n';
    return kExitIoError;
}

int ParseAndRun(int argc, const char* const* argv, CommandStreams streams,
                const std::stop_token& stop) {
    CommandLine line;
    CLI::App& app = line.Application();
    if (RefuseUnknownCommand(argc, argv, line, streams.err))
        return kExitUsage;
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // --help and --version end here with status 0; every other parse error
        // is a usage error.
        const int status = app.exit(error, streams.out, streams.err);
        return status == 0 ? kExitOk : kExitUsage;
    }

    Command* command = line.ParsedCommand();
    if (command == nullptr)
        return kExitUsage;
    return CheckOutput(command->Run(line.Global(), streams, stop), streams);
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

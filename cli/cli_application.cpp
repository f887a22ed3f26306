#include "cli/cli_application.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <ostream>
#include <set>
#include <string_view>

#include "cli/command_list.h"
#include "cli/exit_status.h"
#include "cli/global_options.h"

namespace quorvel {
namespace {

constexpr const char* kToolFooter =
    R"(Run "quorvel COMMAND --help" for a command's arguments, exit statuses and
examples. A device is named by its IPv4 address or by its MAC address.

Files:
  The protocol secret, 56 hexadecimal digits shared with the devices, is read
  from --secret-file PATH, else from $QUORVEL_SECRET_FILE, else from
  $XDG_CONFIG_HOME/quorvel/protocol-secret, else from
  ~/.config/quorvel/protocol-secret. Keep it readable by you alone (chmod 600):
  the tool warns otherwise.

Exit status:
  0    done
  2    no device found, or the device did not answer
  3    the device refused the password
  4    the firmware file does not exist or cannot be read
  5    the file is not a firmware image
  6    the upload could not connect to the device
  7    the upload failed, or the device refused its password
  9    some devices of a many-device upgrade failed, the others were upgraded
  64   bad arguments
  70   internal failure, or the network cannot be used
  73   an output file cannot be created
  74   the results cannot be written
  78   the protocol secret is missing or malformed
  130  stopped by SIGINT or SIGTERM

Examples:
  List the devices on every network card:
    quorvel search
  Upgrade the device at 192.168.1.20:
    quorvel upgrade 192.168.1.20 firmware.hex)";

constexpr const char* kGlobalOptionsNote =
    "Global options (see quorvel --help) may also follow the command.";

// A command's own footer, then the note every command shares.
std::string CommandFooter(const Command& command) {
    const std::string own = command.Footer();
    return own.empty() ? kGlobalOptionsNote : own + "\n\n" + kGlobalOptionsNote;
}

// The first word that is neither an option nor the value of a global one:
// the command the user meant, known or not.
std::optional<std::string> CommandWord(int argc, const char* const* argv) {
    static const std::set<std::string_view> kTakesValue{"--secret-file", "--port", "--broadcast",
                                                        "--interface"};
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == "--")
            return i + 1 < argc ? std::optional<std::string>(argv[i + 1]) : std::nullopt;
        if (kTakesValue.contains(word)) {
            ++i;
            continue;
        }
        if (!word.starts_with('-'))
            return std::string(word);
    }
    return std::nullopt;
}

// Says the command is unknown and lists the known ones; false when it is known.
bool RefuseUnknownCommand(int argc, const char* const* argv,
                          const std::vector<std::unique_ptr<Command>>& commands,
                          std::ostream& err) {
    const auto word = CommandWord(argc, argv);
    if (!word)
        return false;
    std::string known;
    for (const auto& command : commands) {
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
    const int error = errno;
    streams.err << "Cannot write the output: " << std::strerror(error != 0 ? error : EIO) << '\n';
    return kExitIoError;
}

int ParseAndRun(int argc, const char* const* argv, CommandStreams streams,
                const std::stop_token& stop) {
    CLI::App app("Finds and maintains Quorvel terminal servers on the LAN.", "quorvel");
    app.set_version_flag("--version", "quorvel " QUORVEL_VERSION_TEXT);
    app.require_subcommand(1);
    app.footer(kToolFooter);

    GlobalOptions global;
    AddGlobalOptions(app, global);

    const std::vector<std::unique_ptr<Command>> commands = MakeAllCommands();
    std::vector<CLI::App*> subcommands;
    for (const auto& command : commands) {
        CLI::App* subcommand = app.add_subcommand(command->Name(), command->Description());
        // The global options are also taken after the command's name.
        subcommand->fallthrough();
        command->AddOptions(*subcommand);
        subcommand->footer(CommandFooter(*command));
        subcommands.push_back(subcommand);
    }

    if (RefuseUnknownCommand(argc, argv, commands, streams.err))
        return kExitUsage;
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
            return CheckOutput(commands[i]->Run(global, streams, stop), streams);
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

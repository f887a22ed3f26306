#include "cli/command_line.h"

#include "cli/command_list.h"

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

}  // namespace

CommandLine::CommandLine()
    : commands_(MakeAllCommands()),
      app_("Finds and maintains Quorvel terminal servers on the LAN.", "quorvel") {
    app_.set_version_flag("--version", "quorvel " QUORVEL_VERSION_TEXT);
    app_.require_subcommand(1);
    app_.footer(kToolFooter);
    // Wide enough that an option's name and the options it excludes never
    // run into its description; the commands inherit it.
    app_.get_formatter()->column_width(32);

    AddGlobalOptions(app_, global_);

    for (const auto& command : commands_) {
        CLI::App* subcommand = app_.add_subcommand(command->Name(), command->Description());
        // The global options are also taken after the command's name.
        subcommand->fallthrough();
        command->AddOptions(*subcommand);
        subcommand->footer(CommandFooter(*command));
        subcommands_.push_back(subcommand);
    }
}

Command* CommandLine::ParsedCommand() const {
    for (std::size_t i = 0; i < commands_.size(); ++i) {
        if (subcommands_[i]->parsed())
            return commands_[i].get();
    }
    return nullptr;
}

}  // namespace quorvel

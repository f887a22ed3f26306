#include <CLI/CLI.hpp>

#include "cli/command_list.h"
#include "cli/device_command.h"

namespace quorvel {
namespace {

// Kills the sessions of chosen serial ports of a device.
class KillPortsCommand final : public DeviceCommand {
public:
    std::string Name() const override { return "kill-ports"; }
    std::string Description() const override {
        return "Kill ports of a device, e.g. 1,3 or 1-4,9 (asks for its password)";
    }

    std::string Footer() const override {
        return R"(Ports are counted from 1; a port beyond the device's number of ports is a
usage error, found once the device answers, as is a device that reports no
ports.

Exit status: 0 "Ports killed OK!"; 2 "Device not found or no power!";
3 "Invalid password!"; 64 a port list that is malformed or beyond the device,
or a device without ports;
the others as "quorvel --help" lists them.

)" + std::string(kDeviceJsonHelp) +
               R"(

Examples:
  Kill ports 1 to 4 and 9 of the device at 192.168.1.20:
    quorvel kill-ports 192.168.1.20 1-4,9)";
    }

protected:
    void AddArguments(CLI::App& subcommand) override {
        subcommand.add_option("PORTS", portsText_, "Ports to kill, such as 1,3 or 1-4,9")
            ->required();
    }

    ActionOrRefusal MakeAction() const override { return MakeKillPortsAction(portsText_); }
    std::string DryRunMessage() const override {
        return "Would have ports " + portsText_ + " killed.";
    }

private:
    std::string portsText_;
};

}  // namespace

std::unique_ptr<Command> MakeKillPortsCommand() {
    return std::make_unique<KillPortsCommand>();
}

}  // namespace quorvel

#include <CLI/CLI.hpp>

#include "cli/command_list.h"
#include "cli/device_command.h"

namespace quorvel {
namespace {

// Restarts a device; it is silent for a few seconds afterwards.
class RebootCommand final : public DeviceCommand {
public:
    std::string Name() const override { return "reboot"; }
    std::string Description() const override { return "Restart a device (asks for its password)"; }

    std::string Footer() const override {
        return R"(The device is silent for a few seconds while it restarts.

Exit status: 0 "Device reboot OK!"; 2 "Device not found or no power!";
3 "Invalid password!"; the others as "quorvel --help" lists them.

)" + std::string(kDeviceJsonHelp) +
               R"(

Examples:
  Restart the device at 192.168.1.20:
    quorvel reboot 192.168.1.20)";
    }

protected:
    void AddArguments(CLI::App&) override {}
    ActionOrRefusal MakeAction() const override { return {MakeRebootAction(), {}}; }
    std::string DryRunMessage() const override { return "Would be rebooted."; }
};

}  // namespace

std::unique_ptr<Command> MakeRebootCommand() {
    return std::make_unique<RebootCommand>();
}

}  // namespace quorvel

/*
 * Registers the set-ip subcommand on top of DeviceCommand. AddArguments binds the required NEW_IP
 * operand into newIp_, and MakeAction and DryRunMessage read that string afterwards, so they
 * depend on parsing having filled it first. MakeSetIpCommand is the only way to reach the class
 * from outside its anonymous namespace.
 */
#include <CLI/CLI.hpp>

#include "cli/command_list.h"
#include "cli/device_command.h"

namespace quorvel {
namespace {

// Gives a device another IPv4 address until it restarts.
class SetIpCommand final : public DeviceCommand {
public:
    std::string Name() const override { return "set-ip"; }
    std::string Description() const override {
        return "Give a device another IP address (asks for its password)";
    }

    // The help footer puts kDeviceJsonHelp between the exit statuses and the examples, with raw
    // strings on either side.
    std::string Footer() const override {
        return R"(The device keeps the new address until it restarts.

Exit status: 0 "IP address changed OK!"; 2 "Device not found or no power!";
3 "Invalid password!"; 64 an address is not usable; the others as
"quorvel --help" lists them.

)" + std::string(kDeviceJsonHelp) +
               R"(

Examples:
  Move the device with this MAC address, wherever it is, to 192.168.1.21:
    quorvel set-ip 00-1A-2B-3C-4D-5E 192.168.1.21
  The same by its address, with the password from a file:
    quorvel set-ip 192.168.1.20 192.168.1.21 --password-file device.pw
  Find the device and check the new address, changing nothing:
    quorvel set-ip 192.168.1.20 192.168.1.21 --dry-run --json)";
    }

protected:
    void AddArguments(CLI::App& subcommand) override {
        subcommand.add_option("NEW_IP", newIp_, "The device's new IPv4 address")->required();
    }

    // The address goes to MakeChangeIpAction exactly as typed; an unusable one comes back as a
    // refusal, which the footer lists as exit status 64.
    ActionOrRefusal MakeAction() const override { return MakeChangeIpAction(newIp_); }
    std::string DryRunMessage() const override {
        return "Would be given the IP address " + newIp_ + ".";
    }

private:
    std::string newIp_;
};

}  // namespace

std::unique_ptr<Command> MakeSetIpCommand() {
    return std::make_unique<SetIpCommand>();
}

}  // namespace quorvel

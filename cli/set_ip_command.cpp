#include <CLI/CLI.hpp>
#include <ostream>

#include "cli/command_list.h"
#include "cli/device_command.h"
#include "frontend/operator_messages.h"
#include "protocol/ipv4.h"

namespace quorvel {
namespace {

// Gives a device another IPv4 address until it restarts.
class SetIpCommand final : public DeviceCommand {
public:
    std::string Name() const override { return "set-ip"; }
    std::string Description() const override {
        return "Give a device another IP address (asks for its password)";
    }

protected:
    void AddArguments(CLI::App& subcommand) override {
        subcommand.add_option("NEW_IP", newIp_, "The device's new IPv4 address")->required();
    }

    bool CheckArguments(std::ostream& err) override {
        if (ParseDeviceAddress(newIp_))
            return true;
        err << InvalidAddressMessage(newIp_) << '\n';
        return false;
    }

    DevResult Carry(ProtocolClient& client, const SelectedDevice& device,
                    std::string_view password, const std::stop_token& stop) override {
        return client.ChangeDeviceIp(device.mac, device.ip, newIp_, password, stop);
    }

    Operation Kind() const override { return Operation::kChangeIp; }

private:
    std::string newIp_;
};

}  // namespace

std::unique_ptr<Command> MakeSetIpCommand() {
    return std::make_unique<SetIpCommand>();
}

}  // namespace quorvel

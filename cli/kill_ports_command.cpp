#include <CLI/CLI.hpp>
#include <algorithm>
#include <ostream>

#include "cli/command_list.h"
#include "cli/device_command.h"
#include "cli/port_list.h"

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

Examples:
  Kill ports 1 to 4 and 9 of the device at 192.168.1.20:
    quorvel kill-ports 192.168.1.20 1-4,9)";
    }

protected:
    void AddArguments(CLI::App& subcommand) override {
        subcommand.add_option("PORTS", portsText_, "Ports to kill, such as 1,3 or 1-4,9")
            ->required();
    }

    bool CheckArguments(std::ostream& err) override {
        std::string error;
        if (ParsePortList(portsText_, kMaxDevicePorts, error))
            return true;
        err << error << '\n';
        return false;
    }

    bool CheckForDevice(const SelectedDevice& device, std::span<const DeviceSnapshot>,
                        std::ostream& err) override {
        // "outside 1 to 0" would be no help: the device has nothing to choose from.
        if (device.portCount < 1) {
            err << MacToText(device.mac) << " reports " << device.portCount
                << " ports: it has none to kill\n";
            return false;
        }
        std::string error;
        mask_ = ParsePortList(portsText_, std::min(device.portCount, kMaxDevicePorts), error)
                    .value_or(0);
        if (mask_ != 0)
            return true;
        err << error << '\n';
        return false;
    }

    DevResult Carry(ProtocolClient& client, const SelectedDevice& device, std::string_view password,
                    const std::stop_token& stop) override {
        return client.KillDevicePorts(device.mac, device.ip, password, mask_, stop);
    }

    Operation Kind() const override { return Operation::kKillPorts; }

private:
    std::string portsText_;
    std::uint32_t mask_ = 0;
};

}  // namespace

std::unique_ptr<Command> MakeKillPortsCommand() {
    return std::make_unique<KillPortsCommand>();
}

}  // namespace quorvel

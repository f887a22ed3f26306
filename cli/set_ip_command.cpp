#include <CLI/CLI.hpp>
#include <ostream>

#include "cli/command_list.h"
#include "cli/device_command.h"
#include "frontend/device_finder.h"
#include "frontend/operator_messages.h"
#include "protocol/device_table.h"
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

    std::string Footer() const override {
        return R"(The device keeps the new address until it restarts.

Exit status: 0 "IP address changed OK!"; 2 "Device not found or no power!";
3 "Invalid password!"; 64 an address is not usable; the others as
"quorvel --help" lists them.

Examples:
  Move the device with this MAC address, wherever it is, to 192.168.1.21:
    quorvel set-ip 00-1A-2B-3C-4D-5E 192.168.1.21
  The same by its address, with the password from a file:
    quorvel set-ip 192.168.1.20 192.168.1.21 --password-file device.pw)";
    }

protected:
    void AddArguments(CLI::App& subcommand) override {
        subcommand.add_option("NEW_IP", newIp_, "The device's new IPv4 address")->required();
    }

    bool CheckArguments(std::ostream& err) override {
        newAddress_ = ParseTypedAddress(newIp_);
        if (!newAddress_) {
            err << InvalidAddressMessage(newIp_) << '\n';
            return false;
        }
        // Loopback waits for the device: only a simulated one lives there.
        if (!IsHostAddress(*newAddress_) && (*newAddress_)[0] != 127) {
            err << UnusableAddressMessage(newIp_) << '\n';
            return false;
        }
        return true;
    }

    bool CheckForDevice(const SelectedDevice& device, std::span<const DeviceSnapshot> known,
                        std::ostream& err) override {
        const bool simulated = ParseStrictAddress(device.ip).value_or(Ipv4Bytes{})[0] == 127;
        if ((*newAddress_)[0] == 127 && !simulated) {
            err << UnusableAddressMessage(newIp_) << '\n';
            return false;
        }
        for (const DeviceSnapshot& other : known) {
            if (other.address == *newAddress_ && other.mac != device.mac)
                err << "Warning: " << newIp_ << " is already the address of "
                    << MacToText(other.mac) << '\n';
        }
        return true;
    }

    DevResult Carry(ProtocolClient& client, const SelectedDevice& device, std::string_view password,
                    const std::stop_token& stop) override {
        return client.ChangeDeviceIp(device.mac, device.ip, newIp_, password, stop);
    }

    Operation Kind() const override { return Operation::kChangeIp; }

private:
    std::string newIp_;
    std::optional<Ipv4Bytes> newAddress_;
};

}  // namespace

std::unique_ptr<Command> MakeSetIpCommand() {
    return std::make_unique<SetIpCommand>();
}

}  // namespace quorvel

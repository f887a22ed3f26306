#pragma once

#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "frontend/device_finder.h"
#include "frontend/operator_messages.h"
#include "protocol/protocol_client.h"
#include "protocol/result_code.h"

namespace quorvel {

// What set-ip, reboot and kill-ports share: DEVICE names the device by IPv4
// or MAC address, the device is found by the search the main window would
// have run, its password is asked for when it has one, and the command goes
// to it as the main window sends it for the device's row.
class DeviceCommand : public Command {
public:
    void AddOptions(CLI::App& subcommand) final;
    int Run(const GlobalOptions& global, CommandStreams streams, const std::stop_token& stop) final;

protected:
    // The command's own arguments, after DEVICE.
    virtual void AddArguments(CLI::App& subcommand) = 0;
    // Checks them before anything happens; false (with a message on err) is a usage error.
    virtual bool CheckArguments(std::ostream& err) = 0;
    // Checks them against the device found and the others the search saw;
    // false (with a message) is a usage error.
    virtual bool CheckForDevice(const SelectedDevice& device, std::span<const DeviceSnapshot> known,
                                std::ostream& err);
    virtual DevResult Carry(ProtocolClient& client, const SelectedDevice& device,
                            std::string_view password, const std::stop_token& stop) = 0;
    // Which operation the command is, for its messages.
    virtual Operation Kind() const = 0;

private:
    std::string deviceText_;
    int seconds_ = kSearchSeconds;
    std::string passwordFile_;
};

}  // namespace quorvel

#pragma once

#include <iosfwd>
#include <string>

#include "cli/command.h"
#include "frontend/command_engine.h"
#include "frontend/device_finder.h"
#include "frontend/operator_messages.h"
#include "protocol/protocol_client.h"
#include "protocol/result_code.h"

namespace quorvel {

// The result names --json gives a command that was not sent to the device:
// it does not fit the device, or the device's password could not be had.
inline constexpr const char* kRefusedResultName = "REFUSED";
inline constexpr const char* kNoPasswordResultName = "NO_PASSWORD";
// The result name a dry run gives the command it would have sent.
inline constexpr const char* kWouldChangeResultName = "WOULD_CHANGE";

// What each device command's --help says of --json.
extern const char* const kDeviceJsonHelp;

// What set-ip, reboot and kill-ports share: DEVICE names the device by IPv4
// or MAC address, the device is found by the search the main window would
// have run, its password is asked for when it has one, and the command goes
// to it as the main window sends it for the device's row; --json reports
// the outcome as one object. --dry-run finds the device and checks the
// command the same way, then reports what would be sent instead of
// logging in.
class DeviceCommand : public Command {
public:
    void AddOptions(CLI::App& subcommand) final;
    int Run(const GlobalOptions& global, CommandStreams streams, const std::stop_token& stop) final;

protected:
    // The command's own arguments, after DEVICE.
    virtual void AddArguments(CLI::App& subcommand) = 0;
    // What the arguments ask the device to do, checked before anything
    // happens: a refusal is a usage error.
    virtual ActionOrRefusal MakeAction() const = 0;
    // What a dry run says the command would do ("Would be rebooted.").
    virtual std::string DryRunMessage() const = 0;

private:
    std::string deviceText_;
    int seconds_ = kSearchSeconds;
    std::string passwordFile_;
    bool json_ = false;
    bool dryRun_ = false;
};

}  // namespace quorvel

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <optional>

#include "cli/command_list.h"
#include "cli/exit_status.h"
#include "cli/global_options.h"
#include "cli/password_input.h"
#include "cli/result_report.h"
#include "cli/search_options.h"
#include "cli/upload_progress.h"
#include "firmware/firmware_image.h"
#include "firmware/upgrade_firmware.h"
#include "frontend/device_finder.h"
#include "frontend/operator_messages.h"
#include "protocol/device_table.h"

namespace quorvel {
namespace {

constexpr const char* kFooter = R"(
DEVICE is found as the other device commands find it, and its password is
asked for on the terminal when it has one (or read from --password-file).
With --no-search, DEVICE must be an IPv4 address: the image goes straight
to it, with the password from --password-file or the empty one.

The upload goes over TCP to the device's port (--port). Progress shows as a
bar on a terminal, else as lines "upload: N%".

Exit status: 0 "Firmware upgrade successful!"; 2 "Device not found or no
power!"; 4 "File does not exist!"; 5 "Unknown file format!"; 6 "Connect
device error!"; 7 "File tramsmit error or password error!" (a wrong password
shows as a failed transfer); 64 bad arguments; 70 internal failure;
78 missing or malformed secret.

Global options (see quorvel --help) may also follow the command.)";

// Uploads a firmware image file to one device.
class UpgradeCommand final : public Command {
public:
    std::string Name() const override { return "upgrade"; }
    std::string Description() const override {
        return "Upload a firmware image file to a device (asks for its password)";
    }

    void AddOptions(CLI::App& subcommand) override {
        subcommand
            .add_option("DEVICE", deviceText_,
                        "The device's IPv4 address, or its MAC address to find it by broadcast")
            ->required();
        subcommand.add_option("FILE", imageFile_, "The firmware image file (.hex)")->required();
        subcommand.add_flag("--no-search", noSearch_,
                            "Upload straight to DEVICE, an IPv4 address, without searching");
        AddDeviceOptions(subcommand, seconds_, passwordFile_);
        subcommand.footer(kFooter);
    }

    int Run(const GlobalOptions& global, CommandStreams streams,
            const std::stop_token& stop) override {
        // Typing errors and a bad file are refused before the secret is read
        // or anything is sent.
        std::optional<DeviceName> name;
        if (noSearch_) {
            if (!ParseTypedAddress(deviceText_)) {
                streams.err << InvalidAddressMessage(deviceText_) << '\n';
                return kExitUsage;
            }
        } else if (!(name = ParseDeviceName(deviceText_))) {
            streams.err << InvalidDeviceMessage(deviceText_) << '\n';
            return kExitUsage;
        }
        std::optional<DevicePassword> fromFile;
        if (!ReadPasswordOption(passwordFile_, fromFile, streams.err))
            return kExitUsage;
        // Read and checked once, before anything is sent.
        LoadedFirmware image = LoadFirmwareImage(imageFile_);
        if (image.result != DEV_OK)
            return ReportImageResult(image.result, imageFile_, image.problem, streams);

        OpenedClient opened = MakeProtocolClient(global, streams.err);
        if (!opened.client)
            return opened.exitStatus;
        ProtocolClient& client = *opened.client;

        std::string ip = deviceText_;
        DevicePassword password;
        if (noSearch_) {
            if (fromFile)
                password = std::move(*fromFile);
        } else {
            const DeviceSelection selection = SelectDevice(client, *name, seconds_, stop);
            if (!selection.device)
                return ReportResult(Operation::kSearch, selection.result, &client, streams);
            ip = selection.device->ip;
            if (selection.device->passwordSet) {
                auto obtained = ObtainDevicePassword(MacToText(selection.device->mac), fromFile,
                                                     streams.err, stop);
                if (stop.stop_requested())
                    return ReportStopped(Operation::kUpgrade, streams);
                if (!obtained)
                    return kExitUsage;
                password = std::move(*obtained);
            }
        }

        const bool terminal = &streams.out == &std::cout && IsTerminal(STDOUT_FILENO);
        UploadProgressPrinter printer(streams.out, terminal, image.body.size());
        const DevResult result = UploadLoadedFirmware(
            client, ip, image, password.Text(),
            [&printer](int percent) { printer.Report(percent); }, stop);
        printer.Finish();
        return ReportResult(Operation::kUpgrade, result, &client, streams);
    }

private:
    std::string deviceText_;
    std::string imageFile_;
    bool noSearch_ = false;
    int seconds_ = kSearchSeconds;
    std::string passwordFile_;
};

}  // namespace

std::unique_ptr<Command> MakeUpgradeCommand() {
    return std::make_unique<UpgradeCommand>();
}

}  // namespace quorvel

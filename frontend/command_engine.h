#pragma once

// One command on one device, carried the same way by both front ends: what
// the operator typed is checked before anything is sent, the device's
// password is had when it has one, then the login and the command.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/firmware_image.h"
#include "firmware/firmware_upload.h"
#include "frontend/device_finder.h"
#include "frontend/device_password.h"
#include "frontend/operator_messages.h"
#include "protocol/device_record.h"
#include "protocol/protocol_client.h"
#include "protocol/result_code.h"

namespace quorvel {

// What is done to the device once it is logged in to.
class DeviceAction {
public:
    virtual ~DeviceAction() = default;
    virtual Operation Kind() const = 0;
    // Why the action may not go to this device (the operator's words), or
    // nothing. warnings gains what the operator should know while it goes on.
    virtual std::optional<std::string> Check(const SelectedDevice& device,
                                             std::span<const DeviceSnapshot> known,
                                             std::vector<std::string>& warnings) const;
    virtual DevResult Carry(ProtocolClient& client, const SelectedDevice& device,
                            std::string_view password, const std::stop_token& stop) const = 0;
};

// An action, or why what was typed for it is refused.
struct ActionOrRefusal {
    std::unique_ptr<DeviceAction> action;
    std::string refusal;  // set exactly when action is not
};

// What giving a device a new address would do, judged before anything is sent.
enum class AddressChangeKind {
    kNew,        // an address no other listed device is heard at
    kUnchanged,  // the address the device already answers from, and its record names
    kTaken,      // another listed device is heard at it: the two could not be told apart
};

struct AddressChange {
    AddressChangeKind kind = AddressChangeKind::kNew;
    std::vector<DeviceSnapshot> holders;  // kTaken: the other devices, in list order
};

AddressChange ReviewAddressChange(const SelectedDevice& device, const Ipv4Bytes& newAddress,
                                  std::span<const DeviceSnapshot> known);

// Whether a taken address has been put to the operator, who chose to go on;
// otherwise the command warns of it and goes on.
enum class TakenAddress { kWarn, kAgreed };

// Gives the device newIp until it restarts. Refused: anything but four
// decimal numbers (AddressRefusalReason says why), and an address no device
// on a LAN can hold (0.x, multicast, reserved, broadcast); loopback only for
// a device that is itself on loopback (a simulated one).
ActionOrRefusal MakeChangeIpAction(std::string_view newIp,
                                   TakenAddress taken = TakenAddress::kWarn);
std::unique_ptr<DeviceAction> MakeRebootAction();
// Kills the sessions of the ports listed as "1,3" or "1-4,9".
ActionOrRefusal MakeKillPortsAction(std::string_view ports);
// Kills the sessions of the ports marked in mask, bit p - 1 for port p.
ActionOrRefusal MakeKillPortsAction(std::uint32_t mask);

// Why an upload may not go to the device, or nothing: more than one device
// of the list answers at its address, so it could reach either.
std::optional<std::string> UpgradeRefusal(const SelectedDevice& device,
                                          std::span<const DeviceSnapshot> known);
// Uploads the image, which must outlive the action, reporting progress and
// filling receipt (when given) as it goes.
std::unique_ptr<DeviceAction> MakeUpgradeAction(const LoadedFirmware& image,
                                                ProgressCallback progress = {},
                                                UploadReceipt* receipt = nullptr);

// What a front end lends a command: the asking and telling, and where the
// exchange with the device runs.
struct CommandHooks {
    // The password of a device that has one; nothing when none was given
    // (cancelled, or it could not be read).
    std::function<std::optional<DevicePassword>(const SelectedDevice&)> askPassword;
    // Tells the operator something before anything is sent; the command goes on.
    std::function<void(const std::string&)> warn;
    // Runs the exchange; unset, it runs here with the command's stop token
    // (the window runs it on its worker thread, with a stop of its own).
    std::function<DevResult(const std::function<DevResult(const std::stop_token&)>&)> runExchange;
};

enum class CommandEnd {
    kCarried,     // sent: result says what came of it
    kRefused,     // the check refused it; nothing was sent
    kNoPassword,  // the device has a password and none was given; nothing was sent
};

struct CommandOutcome {
    CommandEnd end = CommandEnd::kCarried;
    DevResult result = DEV_STOPPED;
    std::string refusal;  // kRefused: why, in the operator's words
};

// Checks the action against the device and the devices the client knows
// besides, has the password when the device has one, and carries the action.
CommandOutcome RunDeviceCommand(ProtocolClient& client, const SelectedDevice& device,
                                const DeviceAction& action, const CommandHooks& hooks,
                                const std::stop_token& stop = {});

}  // namespace quorvel

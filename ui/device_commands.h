#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "frontend/command_engine.h"
#include "frontend/device_password.h"
#include "protocol/device_record.h"
#include "protocol/device_table.h"

class CommandSupport;

// The commands on the one selected device: a new IP address, a reboot, a
// firmware upgrade, and killing ports in the kill dialog.
class DeviceCommands : public QObject {
    Q_OBJECT

public:
    explicit DeviceCommands(CommandSupport& support, QObject* parent = nullptr);

    // Wires the upgrade's progress dialog and the kill dialog to these
    // commands; once the dialogs are set.
    void ConnectDialogs();

    void ChangeIp();
    void Reboot();
    void Upgrade();
    // Shows the kill dialog for the selected device until the operator closes it.
    void Kill();
    // Kills the marked ports of the selected device after its password step:
    // true when the device confirmed, else false after any message.
    bool KillSelectedDevicePorts(std::uint32_t portMask);

private:
    // The selected device (or the warning that none is selected), once the
    // client is ready; afterSelection runs next, and ends the command when false.
    std::optional<quorvel::SelectedDevice> StartDeviceCommand(
        const std::function<bool(const quorvel::SelectedDevice&)>& afterSelection = {});
    // Carries action to device through the command engine, the exchange on
    // the worker thread. password: the one already had, else it is asked
    // for when the device has one. The result, or nothing when the command
    // ended before anything was sent (refused, with its message, or no
    // password given).
    std::optional<quorvel::DevResult> CarryToDevice(
        const quorvel::SelectedDevice& device, const quorvel::DeviceAction& action,
        std::optional<quorvel::DevicePassword> password = std::nullopt);
    // Refuses action on device, with its message, when the command engine's
    // check does (an upgrade: more than one device of the list answers at
    // its address). True when refused.
    bool Refuse(const quorvel::SelectedDevice& device, const quorvel::DeviceAction& action);
    // The question before device is given an address that holders, other
    // devices of the list, answer at.
    QString TakenAddressQuestion(const quorvel::SelectedDevice& device, const QString& address,
                                 std::span<const quorvel::DeviceSnapshot> holders) const;

    CommandSupport& support_;
    // The upload the progress dialog runs while it shows for an upgrade:
    // the command engine's exchange, on the worker.
    std::function<quorvel::DevResult(const quorvel::ProgressCallback&, quorvel::UploadReceipt&)>
        upload_;
};

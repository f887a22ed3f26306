#include "ui/device_commands.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStringList>
#include <filesystem>

#include "firmware/firmware_image.h"
#include "frontend/device_finder.h"
#include "frontend/fleet_device.h"
#include "protocol/device_table.h"
#include "ui/command_support.h"
#include "ui/device_list_part.h"
#include "ui/dialog_seam.h"
#include "ui/ip_dialog.h"
#include "ui/keyboard_return.h"
#include "ui/kill_dialog.h"
#include "ui/message_box.h"
#include "ui/operation_host.h"
#include "ui/progress_dialog.h"

using namespace quorvel;

DeviceCommands::DeviceCommands(CommandSupport& support, QObject* parent)
    : QObject(parent), support_(support) {}

void DeviceCommands::ConnectDialogs() {
    const CommandDialogs& dialogs = support_.Dialogs();
    OperationHost& host = support_.Host();
    if (dialogs.progress != nullptr) {
        dialogs.progress->SetUpgrade([this](const QString&, const QString&, std::string_view,
                                            const ProgressCallback& progress,
                                            UploadReceipt& receipt) {
            return upload_ ? upload_(progress, receipt) : DEV_CONNECT_ERROR;
        });
        connect(dialogs.progress, &TfrmProgress::StopRequested, &host.Runner(),
                &OperationRunner::RequestStop, Qt::UniqueConnection);
    }
    if (dialogs.kill != nullptr)
        dialogs.kill->SetKillPorts(
            [this](std::uint32_t portMask) { return KillSelectedDevicePorts(portMask); });
}

std::optional<SelectedDevice> DeviceCommands::StartDeviceCommand(
    const std::function<bool(const quorvel::SelectedDevice&)>& afterSelection) {
    auto device = support_.List().SelectedDevice();
    if (!device) {
        support_.Warn(QString::fromStdString(SelectDeviceMessage()));
        return std::nullopt;
    }
    if (!support_.ClientReady())
        return std::nullopt;
    if (afterSelection && !afterSelection(*device))
        return std::nullopt;
    return device;
}

std::optional<DevResult> DeviceCommands::CarryToDevice(const quorvel::SelectedDevice& device,
                                                       const DeviceAction& action,
                                                       std::optional<DevicePassword> password) {
    const QString label = support_.DeviceLabel(device);
    OperationStatus& status = support_.Host().Status();
    switch (action.Kind()) {
        case Operation::kChangeIp:
            status.SetActivity(tr("Changing the IP address of %1...").arg(label));
            break;
        case Operation::kReboot:
            status.SetActivity(tr("Rebooting %1...").arg(label));
            break;
        case Operation::kKillPorts:
            status.SetActivity(tr("Killing ports of %1...").arg(label));
            break;
        default:
            status.SetActivity(tr("Working on %1...").arg(label));
            break;
    }
    CommandHooks hooks;
    hooks.askPassword = [this, &password](const quorvel::SelectedDevice& asked) {
        return password ? std::move(password) : support_.AskPassword(asked);
    };
    hooks.warn = [this](const std::string& warning) {
        support_.Warn(QString::fromStdString(warning));
    };
    hooks.runExchange = [this](const auto& exchange) {
        return support_.Host().RunOperation(
            [&exchange](std::stop_token stop) { return exchange(stop); });
    };
    const CommandOutcome outcome = RunDeviceCommand(*support_.Client(), device, action, hooks);
    switch (outcome.end) {
        case CommandEnd::kRefused:
            support_.Warn(QString::fromStdString(outcome.refusal));
            return std::nullopt;
        case CommandEnd::kNoPassword:
            return std::nullopt;
        case CommandEnd::kCarried:
            break;
    }
    return outcome.result;
}

void DeviceCommands::ChangeIp() {
    const auto device = StartDeviceCommand();
    if (!device)
        return;
    // The password comes first, then the new address.
    std::optional<DevicePassword> password;
    if (device->passwordSet && !(password = support_.AskPassword(*device)))
        return;
    // The address is held to what the command line takes, and to what this
    // device can be given, while the dialog is up to correct it. An address
    // another listed device answers at is put to the operator first.
    std::unique_ptr<DeviceAction> action;
    AddressChange change;
    TfrmIP& dialog = *support_.Dialogs().ip;
    dialog.Clear();
    dialog.SetDevice(support_.DeviceLabel(*device), support_.DeviceIdentity(*device),
                     QString::fromStdString(device->ip));
    dialog.SetCheck([this, &device, &action](const QString& text) {
        ActionOrRefusal made = MakeChangeIpAction(text.toStdString(), TakenAddress::kAgreed);
        std::vector<std::string> unused;
        std::optional<std::string> refusal =
            made.action ? made.action->Check(*device, support_.Client()->Table().Snapshot(), unused)
                        : std::optional(made.refusal);
        if (refusal)
            return QString::fromStdString(*refusal);
        action = std::move(made.action);
        return QString();
    });
    dialog.SetConfirm([this, &device, &change, &dialog](const QString& text) {
        const auto address = ParseTypedAddress(text.toStdString());
        change = ReviewAddressChange(*device, address.value_or(Ipv4Bytes{}),
                                     support_.Client()->Table().Snapshot());
        return change.kind != AddressChangeKind::kTaken ||
               AskToConfirm(&dialog, TakenAddressQuestion(*device, text, change.holders),
                            tr("Change"), DefaultAnswer::kCancel);
    });
    if (ExecDialog(dialog) != QDialog::Accepted || !action)
        return;
    if (change.kind == AddressChangeKind::kUnchanged) {
        support_.Host().Status().ShowOutcome(
            tr("%1 keeps its address: nothing was sent").arg(support_.DeviceLabel(*device)));
        return;
    }
    const auto result = CarryToDevice(*device, *action, std::move(password));
    if (result && support_.Report(Operation::kChangeIp, *result) && *result == DEV_OK)
        support_.RefreshDeviceList();
}

QString DeviceCommands::TakenAddressQuestion(const quorvel::SelectedDevice& device,
                                             const QString& address,
                                             std::span<const DeviceSnapshot> holders) const {
    QStringList named;
    for (const DeviceSnapshot& holder : holders) {
        const QString mac = QString::fromStdString(MacToText(holder.mac));
        const QString name = QString::fromLatin1(holder.name).trimmed();
        named << (name.isEmpty() ? mac : tr("%1 (%2)").arg(name, mac));
    }
    return tr("%1 is already the address of %2.\n\nGive it to %3 as well? Two devices at one "
              "address cannot be told apart.")
        .arg(address, named.join(QStringLiteral(", ")), support_.DeviceIdentity(device));
}

void DeviceCommands::Reboot() {
    const auto device = StartDeviceCommand([this](const quorvel::SelectedDevice& chosen) {
        return AskToConfirm(support_.Window(),
                            tr("Reboot %1?").arg(support_.DeviceIdentity(chosen)), tr("Reboot"));
    });
    if (!device)
        return;
    const auto result = CarryToDevice(*device, *MakeRebootAction());
    if (result && support_.Report(Operation::kReboot, *result) && *result == DEV_OK)
        support_.SearchAgain();
}

bool DeviceCommands::Refuse(const quorvel::SelectedDevice& device, const DeviceAction& action) {
    std::vector<std::string> warnings;
    const auto refusal = action.Check(device, support_.Client()->Table().Snapshot(), warnings);
    if (refusal)
        support_.Warn(QString::fromStdString(*refusal));
    return refusal.has_value();
}

void DeviceCommands::Upgrade() {
    // Read once, on the worker, as the upload begins; the action uploads it.
    LoadedFirmware image;
    UploadReceipt receipt;
    ProgressCallback showing;
    const auto action = MakeUpgradeAction(
        image,
        [&showing](int percent) {
            if (showing)
                showing(percent);
        },
        &receipt);
    QString file;
    const auto device = StartDeviceCommand([&](const quorvel::SelectedDevice& chosen) {
        return !Refuse(chosen, *action) && support_.ChooseFirmwareFile(file) &&
               AskToConfirm(support_.Window(),
                            tr("Upgrade %1 with %2?")
                                .arg(support_.DeviceIdentity(chosen), QFileInfo(file).fileName()),
                            tr("Upgrade"));
    });
    if (!device)
        return;
    OperationHost& host = support_.Host();
    TfrmProgress& progress = *support_.Dialogs().progress;
    // The path as the file system spells it, whatever its letters.
    const QByteArray path = QFile::encodeName(file);
    CommandHooks hooks;
    hooks.askPassword = [this](const quorvel::SelectedDevice& asked) {
        return support_.AskPassword(asked);
    };
    hooks.warn = [this](const std::string& warning) {
        support_.Warn(QString::fromStdString(warning));
    };
    hooks.runExchange = [&](const auto& exchange) {
        host.Status().SetActivity(tr("Upgrading %1...").arg(support_.DeviceLabel(*device)));
        upload_ = [&](const ProgressCallback& shown, UploadReceipt& told) {
            showing = shown;
            const DevResult result = host.RunOperation([&](std::stop_token stop) {
                image = LoadFirmwareImage(std::filesystem::path(path.toStdString()));
                return image.result == DEV_OK ? exchange(stop) : image.result;
            });
            showing = {};
            told = receipt;
            return result;
        };
        const auto done = qScopeGuard([this] { upload_ = {}; });
        progress.UpgradeIp = QString::fromStdString(device->ip);
        progress.UpgradeFile = file;
        // Not through the dialog seam: the dialog runs and closes itself.
        host.RunOperationDialog(progress);
        return progress.LastResult();
    };
    const CommandOutcome outcome = RunDeviceCommand(*support_.Client(), *device, *action, hooks);
    if (outcome.end == CommandEnd::kRefused)
        support_.Warn(QString::fromStdString(outcome.refusal));
    if (outcome.end != CommandEnd::kCarried)
        return;
    // The outcome takes the progress text's place; asking for the version
    // below leaves it there.
    if (!progress.LastMessage().isEmpty())
        host.Status().ShowOutcome(progress.LastMessage());
    if (outcome.result == DEV_OK) {
        // The list shows the version the device reports once it is back from
        // its restart; until then it stays listed, marked as restarting.
        ProtocolClient& client = *support_.Client();
        FleetDevice upgraded;
        upgraded.mac = device->mac;
        upgraded.ip = device->ip;
        upgraded.result = DEV_OK;
        const std::vector<Ipv4Bytes> restarting =
            NoteUpgradedDevices(client.Table(), std::span(&upgraded, 1));
        host.Status().SetActivity(
            tr("Asking %1 for its firmware version...").arg(support_.DeviceLabel(*device)));
        host.RunOperation([&client, &restarting](std::stop_token stop) {
            return client.ConnectRestartedDevices(restarting, stop);
        });
        support_.RefreshDeviceList();
        const auto snapshot = client.Table().Snapshot();
        const bool notBack = std::ranges::any_of(snapshot, [&device](const DeviceSnapshot& listed) {
            return listed.mac == device->mac && listed.hold == DeviceHold::kRestarting;
        });
        if (notBack)
            host.Status().ShowOutcome(
                tr("%1 %2 is restarting, not yet verified.")
                    .arg(progress.LastMessage(), support_.DeviceLabel(*device)));
    }
    if (outcome.result == DEV_STOPPED)
        host.CloseIfAsked();
}

void DeviceCommands::Kill() {
    const auto device = support_.List().SelectedDevice();
    if (!device)
        return;
    TfrmKill& dialog = *support_.Dialogs().kill;
    dialog.SetPortsText(QString::number(device->portCount));
    // Not modal: a close of the window must reach it while a kill runs.
    support_.Host().RunOperationDialog(dialog, true);
    support_.Host().CloseIfAsked();
}

bool DeviceCommands::KillSelectedDevicePorts(std::uint32_t portMask) {
    // The question, the password and any message come and go over the kill
    // dialog, and the keyboard ends with it, where the operator marks ports:
    // a box over the main window would hand the keyboard to that window.
    TfrmKill* dialog = support_.Dialogs().kill;
    OperationHost& host = support_.Host();
    const KeyboardReturn keyboard(dialog);
    host.SetMessagesOver(dialog);
    const auto restore = qScopeGuard([&host] { host.SetMessagesOver(nullptr); });
    const auto device = support_.List().SelectedDevice();
    if (!device || !support_.ClientReady())
        return false;
    const ActionOrRefusal kill = MakeKillPortsAction(portMask);
    if (!kill.action) {
        support_.Warn(QString::fromStdString(kill.refusal));
        return false;
    }
    QStringList ports;
    for (int port = 1; port <= 32; ++port) {
        if ((portMask >> (port - 1)) & 1u)
            ports << QString::number(port);
    }
    if (!AskToConfirm(dialog,
                      (ports.size() == 1 ? tr("Kill port %1 of %2?") : tr("Kill ports %1 of %2?"))
                          .arg(ports.join(QStringLiteral(", ")), support_.DeviceIdentity(*device)),
                      tr("Kill")))
        return false;
    const auto result = CarryToDevice(*device, *kill.action);
    // The killed ports' pictures say it worked; failures have their message.
    if (!result)
        return false;
    if (*result == DEV_OK) {
        host.Status().ShowOutcome(
            (ports.size() == 1 ? tr("Port %1 of %2 killed") : tr("Ports %1 of %2 killed"))
                .arg(ports.join(QStringLiteral(", ")), support_.DeviceLabel(*device)));
        return true;
    }
    if (*result == DEV_STOPPED)
        dialog->reject();
    support_.Report(Operation::kKillPorts, *result);
    return false;
}

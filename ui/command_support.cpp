#include "ui/command_support.h"

#include <QFileDialog>

#include "protocol/device_table.h"
#include "ui/device_list_part.h"
#include "ui/dialog_seam.h"
#include "ui/message_box.h"
#include "ui/operation_host.h"
#include "ui/password_dialog.h"

using namespace quorvel;

CommandSupport::CommandSupport(QWidget* window, DeviceListPart& list, OperationHost& host)
    : QObject(window), window_(window), list_(list), host_(host) {
    filedlg_ = new QFileDialog(window);
    filedlg_->setObjectName(QStringLiteral("filedlg"));
    filedlg_->setAcceptMode(QFileDialog::AcceptOpen);
    filedlg_->setFileMode(QFileDialog::ExistingFile);
    filedlg_->setNameFilters({tr("Hex files(*.hex)"), tr("All files (*)")});
}

CommandSupport::~CommandSupport() = default;

void CommandSupport::SetClient(std::unique_ptr<ProtocolClient> client, const QString& whyNone) {
    client_ = std::move(client);
    noClientReason_ = whyNone;
}

bool CommandSupport::ClientReady() {
    if (client_)
        return true;
    Warn(noClientReason_);
    return false;
}

void CommandSupport::RefreshDeviceList(bool live) {
    const std::vector<DeviceSnapshot> devices =
        client_ ? client_->Table().Snapshot() : std::vector<DeviceSnapshot>{};
    list_.ShowDevices(devices, live, UnheardDevices());
}

std::vector<WatchedDevice> CommandSupport::UnheardDevices() const {
    std::vector<WatchedDevice> unheard;
    if (!watch_)
        return unheard;
    for (const WatchedDevice& watched : watch_->Fleet().devices) {
        if (!watched.Up())
            unheard.push_back(watched);
    }
    return unheard;
}

std::vector<WatchEvent> CommandSupport::ObserveSearch(DevResult result,
                                                      std::chrono::duration<double> duration) {
    if (!watch_ || !client_ || result == DEV_STOPPED)
        return {};
    const DeviceTable& table = client_->Table();
    const WallTime now = std::chrono::system_clock::now();
    WatchedSearch how;
    how.done = true;
    how.endedAt = now;
    how.duration = duration;
    how.result = result;
    how.listFull = table.Overflowed();
    how.unlisted = table.UnkeptCount();
    std::vector<DeviceSnapshot> heard = table.Snapshot();
    std::erase_if(heard, [](const DeviceSnapshot& device) { return !device.answered; });
    const std::vector<UnkeptDevice> unlisted = table.UnkeptDevices();
    std::string reason;
    if (result != DEV_OK)
        reason = ResultMessage(Operation::kSearch, result, *client_).text;
    return watch_->Observe(how, heard, now, unlisted, reason);
}

QString CommandSupport::DeviceLabel(const quorvel::SelectedDevice& device) const {
    return list_.DeviceLabel(device);
}

QString CommandSupport::DeviceIdentity(const quorvel::SelectedDevice& device) const {
    return list_.DeviceIdentity(device);
}

std::optional<DevicePassword> CommandSupport::AskPassword(const quorvel::SelectedDevice& device) {
    dialogs_.password->Clear();
    dialogs_.password->SetDevice(DeviceLabel(device), DeviceIdentity(device));
    if (ExecDialog(*dialogs_.password) != QDialog::Accepted)
        return std::nullopt;
    return dialogs_.password->TakePassword();
}

bool CommandSupport::ChooseFirmwareFile(QString& file) {
    filedlg_->setWindowTitle(tr("Open firmware file"));
    filedlg_->selectNameFilter(filedlg_->nameFilters().constFirst());
    if (ExecDialog(*filedlg_) != QDialog::Accepted || filedlg_->selectedFiles().isEmpty())
        return false;
    file = filedlg_->selectedFiles().constFirst();
    return true;
}

bool CommandSupport::Report(Operation operation, DevResult result) {
    if (result == DEV_STOPPED) {
        host_.CloseIfAsked();
        return false;
    }
    const OperatorMessage message = ResultMessage(operation, result, *client_);
    if (!message.text.empty()) {
        host_.Status().ShowOutcome(QString::fromStdString(message.text));
        ShowMessage(host_.MessageOwner(), QString::fromStdString(message.text), message.kind);
    }
    return true;
}

void CommandSupport::Warn(const QString& text) {
    ShowMessage(host_.MessageOwner(), text, MessageKind::kWarning);
}

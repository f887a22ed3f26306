#include "ui/main_window.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QHash>
#include <QHeaderView>
#include <QTimer>
#include <array>

#include "firmware/upgrade_firmware.h"
#include "frontend/device_finder.h"
#include "protocol/device_table.h"
#include "protocol/ipv4.h"
#include "ui/about_dialog.h"
#include "ui/application_title.h"
#include "ui/dialog_seam.h"
#include "ui/form_looks.h"
#include "ui/ip_dialog.h"
#include "ui/kill_dialog.h"
#include "ui/message_box.h"
#include "ui/password_dialog.h"
#include "ui/pictures_resource.h"
#include "ui/progress_dialog.h"
#include "ui/search_dialog.h"
#include "ui_main_window.h"

using namespace quorvel;

namespace {

// Columns of the device list, by the texts of a row.
enum Column { kName, kPosition, kPorts, kIp, kMac, kVersion, kPassword, kColumnCount };
constexpr std::array<int, kColumnCount> kColumnWidths{160, 160, 50, 100, 120, 100, 60};

}  // namespace

TfrmMain::TfrmMain(QWidget* parent) : QMainWindow(parent), ui_(std::make_unique<Ui::TfrmMain>()) {
    LoadPictures();
    ui_->setupUi(this);
    setFont(FormFont());
    // FormCreate: the stored caption gives way to the application's title.
    setWindowTitle(ApplicationTitle());

    QHeaderView* header = ui_->ListView1->horizontalHeader();
    header->setSectionsClickable(false);
    header->setSectionsMovable(false);
    for (int column = 0; column < kColumnCount; ++column) {
        header->setSectionResizeMode(column, QHeaderView::Fixed);
        header->resizeSection(column, kColumnWidths[static_cast<std::size_t>(column)]);
    }
    ui_->ListView1->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    // Never a row's number: the list shows only the devices.
    ui_->ListView1->verticalHeader()->hide();

    connect(ui_->Searchalldevice1, &QAction::triggered, this, &TfrmMain::Searchalldevice1Click);
    connect(ui_->tbSearch, &QAction::triggered, this, &TfrmMain::Searchalldevice1Click);
    connect(ui_->Connecttoadevice1, &QAction::triggered, this, &TfrmMain::Connecttoadevice1Click);
    connect(ui_->tbConnect, &QAction::triggered, this, &TfrmMain::Connecttoadevice1Click);
    connect(ui_->mnuChangeIP, &QAction::triggered, this, &TfrmMain::mnuChangeIPClick);
    connect(ui_->tbIP, &QAction::triggered, this, &TfrmMain::mnuChangeIPClick);
    connect(ui_->mnuReboot, &QAction::triggered, this, &TfrmMain::mnuRebootClick);
    connect(ui_->tbReboot, &QAction::triggered, this, &TfrmMain::mnuRebootClick);
    connect(ui_->mnuUpgrade, &QAction::triggered, this, &TfrmMain::mnuUpgradeClick);
    connect(ui_->tbFirmware, &QAction::triggered, this, &TfrmMain::mnuUpgradeClick);
    // The menu item opens the kill dialog as the tool button does.
    connect(ui_->mnuKill, &QAction::triggered, this, &TfrmMain::tbKillClick);
    connect(ui_->tbKill, &QAction::triggered, this, &TfrmMain::tbKillClick);
    connect(ui_->Quit1, &QAction::triggered, this, &QWidget::close);
    connect(ui_->About1, &QAction::triggered, this, &TfrmMain::About1Click);
    connect(ui_->ListView1, &QTableWidget::itemSelectionChanged, this,
            &TfrmMain::UpdateCommandStates);
    connect(ui_->ListView1, &DeviceListView::mousePressed, this, &TfrmMain::ListView1MouseDown);
    UpdateCommandStates();

    filedlg_ = new QFileDialog(this);
    filedlg_->setObjectName(QStringLiteral("filedlg"));
    filedlg_->setAcceptMode(QFileDialog::AcceptOpen);
    filedlg_->setFileMode(QFileDialog::ExistingFile);
    filedlg_->setNameFilters({QStringLiteral("Hex files(*.hex)"), QStringLiteral("All files (*)")});
}

TfrmMain::~TfrmMain() = default;

void TfrmMain::SetDialogs(const MainWindowDialogs& dialogs) {
    dialogs_ = dialogs;
    if (dialogs_.progress != nullptr)
        dialogs_.progress->SetUpgrade(
            [this](const QString& ip, const QString& file, std::string_view password,
                   const ProgressCallback& progress, UploadReceipt& receipt) {
                const std::string address = ip.toStdString();
                // The path as the file system spells it, whatever its letters.
                const QByteArray path = QFile::encodeName(file);
                return RunOperation([&](std::stop_token stop) {
                    return UpgradeFirmware(*client_, address,
                                           std::filesystem::path(path.toStdString()), password,
                                           progress, stop, &receipt);
                });
            });
    if (dialogs_.kill != nullptr)
        dialogs_.kill->SetKillPorts(
            [this](std::uint32_t portMask) { return KillSelectedDevicePorts(portMask); });
}

void TfrmMain::SetClient(std::unique_ptr<ProtocolClient> client, const QString& whyNone) {
    client_ = std::move(client);
    noClientReason_ = whyNone;
}

void TfrmMain::RefreshDeviceList() {
    DeviceListView* list = ui_->ListView1;
    const QModelIndexList selected = list->selectionModel()->selectedRows();
    // -1: no row was selected.
    const int wasSelected = selected.isEmpty() ? -1 : selected.first().row();

    const std::vector<DeviceSnapshot> devices =
        client_ ? client_->Table().Snapshot() : std::vector<DeviceSnapshot>{};
    const std::vector<SharedAddress> shared = SharedAddresses(devices);
    std::vector<bool> marked(static_cast<std::size_t>(list->rowCount()), false);
    // The first row holding each key, as a search from the top would find it.
    QHash<QString, int> rowOfKey;
    for (int row = list->rowCount() - 1; row >= 0; --row)
        rowOfKey.insert(list->item(row, kMac)->text(), row);
    list->setUpdatesEnabled(false);
    for (const DeviceSnapshot& device : devices) {
        const QString key = QString::fromStdString(MacToText(device.mac));
        int row = rowOfKey.value(key, -1);
        if (row < 0) {
            row = list->rowCount();
            list->insertRow(row);
            for (int column = 0; column < kColumnCount; ++column)
                list->setItem(row, column, new QTableWidgetItem);
            marked.push_back(false);
            rowOfKey.insert(key, row);
        }
        // The devices' texts are 8-bit, as they sent them.
        const std::array<QString, kColumnCount> texts{
            QString::fromLatin1(device.name),
            QString::fromLatin1(device.position),
            QString::number(device.portCount),
            QString::fromStdString(FormatIpv4(device.address)),
            key,
            QString::fromLatin1(device.version),
            device.passwordSet ? QStringLiteral("Y") : QStringLiteral("N")};
        // A row whose address another device answers at too says so.
        const SharedAddress* sharing = FindSharedAddress(shared, device.address);
        const QString tip =
            sharing ? QString::fromStdString(SharedAddressMessage(sharing->address, sharing->macs))
                    : QString();
        for (int column = 0; column < kColumnCount; ++column) {
            QTableWidgetItem* item = list->item(row, column);
            // Unchanged texts are left alone: each change repaints.
            if (item->text() != texts[static_cast<std::size_t>(column)])
                item->setText(texts[static_cast<std::size_t>(column)]);
            if (item->toolTip() != tip)
                item->setToolTip(tip);
        }
        marked[static_cast<std::size_t>(row)] = true;
    }
    for (int row = list->rowCount() - 1; row >= 0; --row) {
        if (!marked[static_cast<std::size_t>(row)])
            list->removeRow(row);
    }
    list->setUpdatesEnabled(true);

    // The selection goes back by position, not by device.
    const int rows = list->rowCount();
    if (wasSelected < 0) {
        const int first = rows == 0 ? -1 : std::max(list->rowAt(0), 0);
        if (first >= 0)
            list->selectRow(first);
        list->setCurrentCell(first, first >= 0 ? 0 : -1);
    } else if (rows == 0) {
        list->clearSelection();
        list->setCurrentCell(-1, -1);
    } else {
        const int row = std::min(wasSelected, rows - 1);
        list->setCurrentCell(row, 0);
        list->selectRow(row);
    }
    UpdateCommandStates();
}

void TfrmMain::UpdateCommandStates() {
    const bool selected = ui_->ListView1->selectionModel()->hasSelection();
    for (QAction* command : {ui_->mnuUpgrade, ui_->mnuChangeIP, ui_->tbFirmware, ui_->tbIP,
                             ui_->tbReboot, ui_->tbKill, ui_->mnuReboot, ui_->mnuKill})
        command->setEnabled(selected);
}

void TfrmMain::ListView1MouseDown() {
    // A click on empty space keeps the row the operator chose.
    DeviceListView* list = ui_->ListView1;
    const int focused = list->currentRow();
    if (focused >= 0)
        list->selectRow(focused);
    else
        list->clearSelection();
}

std::optional<TfrmMain::SelectedRow> TfrmMain::SelectedDevice() const {
    const QModelIndexList selected = ui_->ListView1->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return std::nullopt;
    const int row = selected.first().row();
    SelectedRow device;
    const std::string macText = ui_->ListView1->item(row, kMac)->text().toStdString();
    device.mac = TextToMac(macText).value_or(MacBytes{});
    device.ip = ui_->ListView1->item(row, kIp)->text().toStdString();
    device.passwordSet = ui_->ListView1->item(row, kPassword)->text() == QStringLiteral("Y");
    return device;
}

bool TfrmMain::ClientReady() {
    if (client_)
        return true;
    ShowMessage(this, noClientReason_, MessageKind::kWarning);
    return false;
}

std::optional<DevicePassword> TfrmMain::PasswordStep(const SelectedRow& row) {
    dialogs_.password->Clear();
    if (!row.passwordSet)
        return DevicePassword();
    if (ExecDialog(*dialogs_.password) != QDialog::Accepted)
        return std::nullopt;
    return dialogs_.password->TakePassword();
}

bool TfrmMain::Report(Operation operation, DevResult result) {
    if (result == DEV_STOPPED) {
        CloseIfAsked();
        return false;
    }
    const OperatorMessage message = ResultMessage(operation, result, *client_);
    if (!message.text.empty())
        ShowMessage(this, QString::fromStdString(message.text), message.kind);
    return true;
}

void TfrmMain::CloseIfAsked() {
    if (closeAsked_)
        QTimer::singleShot(0, this, &QWidget::close);
}

void TfrmMain::Searchalldevice1Click() {
    if (!ClientReady())
        return;
    DevResult result = DEV_OK;
    dialogs_.search->SetSearch([this, &result] {
        result = RunOperation([this](std::stop_token stop) {
            return client_->SearchAllDevices(searchSeconds_, {}, stop);
        });
    });
    dialogs_.search->exec();
    if (result == DEV_STOPPED) {
        CloseIfAsked();
        return;
    }
    if (result != DEV_OK)
        Report(Operation::kSearch, result);
    else if (client_->GetDeviceCount() == 0)
        ShowMessage(this, QString::fromStdString(NoDeviceFoundMessage(*client_)),
                    MessageKind::kWarning);
    RefreshDeviceList();
    // Said over the list, which shows the devices kept.
    if (result == DEV_OK && client_->Table().Overflowed())
        ShowMessage(this, QString::fromStdString(ListFullMessage(client_->GetDeviceCount())),
                    MessageKind::kWarning);
}

void TfrmMain::Connecttoadevice1Click() {
    if (!ClientReady())
        return;
    dialogs_.ip->Clear();
    if (ExecDialog(*dialogs_.ip) != QDialog::Accepted)
        return;
    const std::string address = dialogs_.ip->Text().toStdString();
    DevResult result = RunOperation(
        [this, &address](std::stop_token stop) { return client_->ConnectDevice(address, stop); });
    // Anything but success reads as no device there.
    if (result != DEV_OK && result != DEV_STOPPED && result != DEV_SOCKET_ERROR)
        result = DEV_NO_ANSWER;
    if (result != DEV_OK && !Report(Operation::kConnect, result))
        return;
    RefreshDeviceList();
}

std::optional<TfrmMain::DeviceCommandStart> TfrmMain::StartDeviceCommand(
    const std::function<bool()>& afterSelection) {
    auto row = SelectedDevice();
    if (!row) {
        ShowMessage(this,
                    QString::fromUtf8(kSelectDeviceMessage.data(),
                                      static_cast<qsizetype>(kSelectDeviceMessage.size())),
                    MessageKind::kWarning);
        return std::nullopt;
    }
    if (!ClientReady())
        return std::nullopt;
    if (afterSelection && !afterSelection())
        return std::nullopt;
    auto password = PasswordStep(*row);
    if (!password)
        return std::nullopt;
    return DeviceCommandStart{*row, std::move(*password)};
}

void TfrmMain::mnuChangeIPClick() {
    const auto start = StartDeviceCommand();
    if (!start)
        return;
    dialogs_.ip->Clear();
    if (ExecDialog(*dialogs_.ip) != QDialog::Accepted)
        return;
    const std::string newIp = dialogs_.ip->Text().toStdString();
    const DevResult result = RunOperation([&](std::stop_token stop) {
        return client_->ChangeDeviceIp(start->row.mac, start->row.ip, newIp, start->password.Text(),
                                       stop);
    });
    if (Report(Operation::kChangeIp, result) && result == DEV_OK)
        RefreshDeviceList();
}

void TfrmMain::mnuRebootClick() {
    const auto start = StartDeviceCommand();
    if (!start)
        return;
    const DevResult result = RunOperation([&](std::stop_token stop) {
        return client_->RebootDevice(start->row.mac, start->row.ip, start->password.Text(), stop);
    });
    if (Report(Operation::kReboot, result) && result == DEV_OK)
        Searchalldevice1Click();
}

bool TfrmMain::ChooseFirmwareFile(QString& file) {
    filedlg_->setWindowTitle(QStringLiteral("Open firmware file"));
    filedlg_->selectNameFilter(filedlg_->nameFilters().constFirst());
    if (ExecDialog(*filedlg_) != QDialog::Accepted || filedlg_->selectedFiles().isEmpty())
        return false;
    file = filedlg_->selectedFiles().constFirst();
    return true;
}

bool TfrmMain::RefuseSharedAddress() {
    const auto row = SelectedDevice();
    const auto address = row ? ParseStrictAddress(row->ip) : std::nullopt;
    if (!address)
        return false;
    const auto shared = SharedAddresses(client_->Table().Snapshot());
    const SharedAddress* sharing = FindSharedAddress(shared, *address);
    if (sharing == nullptr)
        return false;
    ShowMessage(this, QString::fromStdString(SharedAddressRefusal(row->ip, sharing->macs.size())),
                MessageKind::kWarning);
    return true;
}

void TfrmMain::mnuUpgradeClick() {
    QString file;
    auto start = StartDeviceCommand(
        [this, &file] { return !RefuseSharedAddress() && ChooseFirmwareFile(file); });
    if (!start)
        return;
    TfrmProgress& progress = *dialogs_.progress;
    progress.UpgradeIp = QString::fromStdString(start->row.ip);
    progress.UpgradeFile = file;
    progress.UpgradePassword = std::move(start->password);
    // Not through the dialog seam: the dialog runs and closes itself.
    progress.exec();
    if (progress.LastResult() == DEV_STOPPED)
        CloseIfAsked();
}

void TfrmMain::tbKillClick() {
    const QModelIndexList selected = ui_->ListView1->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return;
    dialogs_.kill->SetPortsText(ui_->ListView1->item(selected.first().row(), kPorts)->text());
    ExecDialog(*dialogs_.kill);
}

bool TfrmMain::KillSelectedDevicePorts(std::uint32_t portMask) {
    const auto row = SelectedDevice();
    if (!row || !ClientReady())
        return false;
    auto password = PasswordStep(*row);
    if (!password)
        return false;
    const DevResult result = RunOperation([&](std::stop_token stop) {
        return client_->KillDevicePorts(row->mac, row->ip, password->Text(), portMask, stop);
    });
    // The killed ports' pictures say it worked; failures have their message.
    if (result == DEV_OK)
        return true;
    if (result == DEV_STOPPED)
        dialogs_.kill->reject();
    Report(Operation::kKillPorts, result);
    return false;
}

void TfrmMain::About1Click() {
    ExecDialog(*dialogs_.about);
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    // An operation under way is stopped first; the window closes when it has ended.
    if (runner_.IsRunning()) {
        closeAsked_ = true;
        runner_.RequestStop();
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

#include "ui/main_window.h"

#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QSaveFile>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSettings>
#include <QStatusBar>
#include <QTime>
#include <QTimer>
#include <array>

#include "firmware/upgrade_firmware.h"
#include "frontend/device_finder.h"
#include "frontend/device_text.h"
#include "frontend/fleet_job.h"
#include "protocol/device_table.h"
#include "protocol/ipv4.h"
#include "ui/about_dialog.h"
#include "ui/application_title.h"
#include "ui/device_list_model.h"
#include "ui/dialog_seam.h"
#include "ui/fleet_job_dialog.h"
#include "ui/form_looks.h"
#include "ui/ip_dialog.h"
#include "ui/keyboard_return.h"
#include "ui/kill_dialog.h"
#include "ui/message_box.h"
#include "ui/password_dialog.h"
#include "ui/pictures_resource.h"
#include "ui/progress_dialog.h"
#include "ui/search_dialog.h"
#include "ui_main_window.h"

using namespace quorvel;

namespace {

// Room around a column's widest text, for the cell's margins and the
// header's sort mark.
constexpr int kColumnPadding = 24;

// How often, at most, a search under way shows the devices that answered,
// on the client's clock.
constexpr std::uint32_t kLiveListPeriodMs = 100;

// How much a job on many devices yields to the window: its uploads may keep
// every core busy, and the window must still paint and answer.
constexpr int kFleetJobNice = 5;

// Settings of the window kept from one run to the next.
const QString kGeometryKey = QStringLiteral("mainWindow/geometry");
const QString kListHeaderKey = QStringLiteral("mainWindow/listHeader");

// The widest text a column shows, for its starting width.
QString WidestText(int column) {
    switch (column) {
        case DeviceListModel::kName:
        case DeviceListModel::kPosition:
            return QStringLiteral("Quorvel server 123");
        case DeviceListModel::kIp:
            return QStringLiteral("255.255.255.255");
        case DeviceListModel::kMac:
            return QStringLiteral("DD-DD-DD-DD-DD-DD");
        case DeviceListModel::kVersion:
            return QStringLiteral("99.99.99");
        default:
            return QStringLiteral("999");
    }
}

}  // namespace

TfrmMain::TfrmMain(QWidget* parent)
    : QMainWindow(parent),
      ui_(std::make_unique<Ui::TfrmMain>()),
      devices_(new DeviceListModel(this)),
      sortedDevices_(new DeviceSortProxy(this)) {
    LoadPictures();
    ui_->setupUi(this);
    setFont(FormFont());
    // FormCreate: the stored caption gives way to the application's title.
    setWindowTitle(ApplicationTitle());

    SetUpDeviceList();
    SetUpListCommands();
    SetUpStatusBar();
    // The keyboard starts in the list: typing a name selects its device, and
    // Ctrl+A selects every device. Tab reaches the filter, as Ctrl+F does.
    ui_->ListView1->SetSearchColumn(DeviceListModel::kName);
    ui_->ListView1->setFocus();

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
    connect(ui_->ListView1->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TfrmMain::UpdateCommandStates);
    connect(ui_->ListView1, &DeviceListView::emptySpacePressed, this,
            &TfrmMain::ListView1MouseDown);
    UpdateCommandStates();

    filedlg_ = new QFileDialog(this);
    filedlg_->setObjectName(QStringLiteral("filedlg"));
    filedlg_->setAcceptMode(QFileDialog::AcceptOpen);
    filedlg_->setFileMode(QFileDialog::ExistingFile);
    filedlg_->setNameFilters({tr("Hex files(*.hex)"), tr("All files (*)")});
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
    if (dialogs_.progress != nullptr)
        connect(dialogs_.progress, &TfrmProgress::StopRequested, &runner_,
                &OperationRunner::RequestStop, Qt::UniqueConnection);
    if (dialogs_.search != nullptr)
        connect(dialogs_.search, &TfrmSearch::StopRequested, &runner_,
                &OperationRunner::RequestStop, Qt::UniqueConnection);
    if (dialogs_.kill != nullptr)
        dialogs_.kill->SetKillPorts(
            [this](std::uint32_t portMask) { return KillSelectedDevicePorts(portMask); });
}

void TfrmMain::SetClient(std::unique_ptr<ProtocolClient> client, const QString& whyNone) {
    client_ = std::move(client);
    noClientReason_ = whyNone;
}

void TfrmMain::SetUpDeviceList() {
    DeviceListView* list = ui_->ListView1;
    sortedDevices_->setSourceModel(devices_);
    list->setModel(sortedDevices_);
    // Arrival order until the operator sorts by a column's header.
    QHeaderView* header = list->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSortIndicator(-1, Qt::AscendingOrder);
    connect(header, &QHeaderView::sortIndicatorChanged, sortedDevices_,
            [this](int column, Qt::SortOrder order) { sortedDevices_->sort(column, order); });
    header->setSectionsMovable(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setMinimumSectionSize(fontMetrics().horizontalAdvance(QStringLiteral("MMM")));
    // Each column as wide as its header or its widest text, whichever is wider.
    int listWidth = 2 * list->frameWidth() + list->verticalScrollBar()->sizeHint().width();
    for (int column = 0; column < DeviceListModel::kColumnCount; ++column) {
        const QString title =
            devices_->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
        const int width = std::max(header->fontMetrics().horizontalAdvance(title),
                                   list->fontMetrics().horizontalAdvance(WidestText(column))) +
                          kColumnPadding;
        header->resizeSection(column, width);
        listWidth += width;
    }
    list->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    // Never a row's number: the list shows only the devices.
    list->verticalHeader()->hide();
    // Wide enough at the start for every column whole.
    resize(std::max(width(), listWidth), height());

    // Where the operator left the window and the columns.
    const QSettings settings;
    restoreGeometry(settings.value(kGeometryKey).toByteArray());
    header->restoreState(settings.value(kListHeaderKey).toByteArray());
}

void TfrmMain::SetUpStatusBar() {
    activityLabel_ = new QLabel(this);
    activityLabel_->setObjectName(QStringLiteral("activityLabel"));
    countLabel_ = new QLabel(this);
    countLabel_->setObjectName(QStringLiteral("countLabel"));
    statusBar()->addWidget(activityLabel_, 1);
    statusBar()->addPermanentWidget(countLabel_);
    statusBar()->setSizeGripEnabled(true);
    activityTimer_ = new QTimer(this);
    activityTimer_->setInterval(100);
    connect(activityTimer_, &QTimer::timeout, this, [this] {
        const int answered = answeredSoFar_;
        if (answered >= 0)
            activityLabel_->setText(tr("Searching... %1 answered (Esc stops)").arg(answered));
    });
    UpdateDeviceCount();
}

void TfrmMain::UpdateDeviceCount() {
    const int listed = devices_->rowCount();
    const int shown = sortedDevices_->rowCount();
    QString count = shown != listed ? tr("%1 of %2 devices shown").arg(shown).arg(listed)
                    : listed == 1   ? tr("1 device listed")
                                    : tr("%1 devices listed").arg(listed);
    // Several rows selected: a job goes to that many devices.
    if (const int selected = SelectedCount(); selected > 1)
        count = tr("%1, %2 selected").arg(count).arg(selected);
    countLabel_->setText(count);
}

void TfrmMain::BeginOperation() {
    QApplication::setOverrideCursor(Qt::BusyCursor);
    for (QAction* action : findChildren<QAction*>())
        commandsEnabled_.emplace_back(action, action->isEnabled());
    for (QAction* action : findChildren<QAction*>()) {
        if (!action->menu())
            action->setEnabled(false);
    }
    activityLabel_->setText(activity_);
    if (answeredSoFar_ >= 0)
        activityTimer_->start();
}

void TfrmMain::EndOperation() {
    activityTimer_->stop();
    answeredSoFar_ = -1;
    for (const auto& [action, enabled] : commandsEnabled_) {
        if (action)
            action->setEnabled(enabled);
    }
    commandsEnabled_.clear();
    QApplication::restoreOverrideCursor();
}

void TfrmMain::ShowOutcome(const QString& text) {
    activityLabel_->setText(
        tr("%1 (%2)").arg(text, QTime::currentTime().toString(QStringLiteral("HH:mm:ss"))));
}

QString TfrmMain::ListedName(const quorvel::SelectedDevice& device) const {
    const int row = devices_->RowOf(device.mac);
    return row >= 0 ? devices_->Text(devices_->Device(row), DeviceListModel::kName).trimmed()
                    : QString();
}

QString TfrmMain::DeviceIdentity(const quorvel::SelectedDevice& device) const {
    const QString name = ListedName(device);
    const QString ip = QString::fromStdString(device.ip);
    const QString mac = QString::fromStdString(MacToText(device.mac));
    return name.isEmpty() ? tr("the device at %1 (%2)").arg(ip, mac)
                          : tr("%1 (%2, %3)").arg(name, ip, mac);
}

QString TfrmMain::DeviceLabel(const quorvel::SelectedDevice& device) const {
    const QString name = ListedName(device);
    const QString ip = QString::fromStdString(device.ip);
    return name.isEmpty() ? ip : tr("%1 (%2)").arg(name, ip);
}

void TfrmMain::SetUpListCommands() {
    DeviceListView* list = ui_->ListView1;
    connect(ui_->FilterEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
        // When the filter hides the selected device, the view would select
        // its neighbour: a command must not fall to a device not chosen.
        const std::vector<MacBytes> selected = SelectedMacs();
        const std::optional<MacBytes> current = SelectedMac();
        sortedDevices_->setFilterFixedString(text);
        UpdateDeviceCount();
        if (!SelectDevices(selected, current)) {
            ui_->ListView1->clearSelection();
            ui_->ListView1->setCurrentIndex({});
        }
        UpdateCommandStates();
    });
    // Ctrl+F from anywhere in the window goes to the filter.
    addAction(ui_->actFindInList);
    connect(ui_->actFindInList, &QAction::triggered, this, [this] {
        ui_->FilterEdit->setFocus(Qt::ShortcutFocusReason);
        ui_->FilterEdit->selectAll();
    });
    for (QAction* copy : {ui_->actCopyRow, ui_->actCopyMac, ui_->actCopyIp})
        list->addAction(copy);
    connect(ui_->actCopyRow, &QAction::triggered, this, [this] {
        CopySelected({DeviceListModel::kName, DeviceListModel::kPosition, DeviceListModel::kPorts,
                      DeviceListModel::kIp, DeviceListModel::kMac, DeviceListModel::kVersion,
                      DeviceListModel::kPassword});
    });
    connect(ui_->actCopyMac, &QAction::triggered, this,
            [this] { CopySelected({DeviceListModel::kMac}); });
    connect(ui_->actCopyIp, &QAction::triggered, this,
            [this] { CopySelected({DeviceListModel::kIp}); });
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list, &QWidget::customContextMenuRequested, this, [this, list](const QPoint& at) {
        if (!SelectedMac())
            return;
        QMenu menu(this);
        menu.addActions({ui_->actCopyRow, ui_->actCopyMac, ui_->actCopyIp});
        menu.exec(list->viewport()->mapToGlobal(at));
    });
    connect(ui_->mnuExportList, &QAction::triggered, this, &TfrmMain::ExportList);
}

void TfrmMain::CopySelected(std::initializer_list<int> columns) {
    QStringList lines;
    for (const MacBytes& mac : SelectedMacs()) {
        const int row = devices_->RowOf(mac);
        if (row < 0)
            continue;
        QStringList texts;
        for (const int column : columns)
            texts << DeviceListModel::Text(devices_->Device(row), column);
        // Tabs between the fields: a spreadsheet pastes them into cells.
        lines << texts.join(QLatin1Char('\t'));
    }
    if (!lines.isEmpty())
        QGuiApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
}

void TfrmMain::ExportList() {
    QFileDialog files(this, tr("Export list"));
    files.setObjectName(QStringLiteral("exportDialog"));
    files.setAcceptMode(QFileDialog::AcceptSave);
    files.setNameFilters({tr("CSV files (*.csv)"), tr("All files (*)")});
    files.setDefaultSuffix(QStringLiteral("csv"));
    if (ExecDialog(files) != QDialog::Accepted || files.selectedFiles().isEmpty())
        return;
    const QString path = files.selectedFiles().constFirst();
    // The devices as listed: in the order shown, those the filter leaves.
    std::vector<DeviceSnapshot> shown;
    for (int row = 0; row < sortedDevices_->rowCount(); ++row)
        shown.push_back(
            devices_->Device(sortedDevices_->mapToSource(sortedDevices_->index(row, 0)).row()));
    const std::string csv = FormatDeviceTableCsv(shown);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(csv.data(), static_cast<qint64>(csv.size())) !=
            static_cast<qint64>(csv.size()) ||
        !file.commit()) {
        ShowMessage(MessageOwner(), tr("Cannot write %1: %2").arg(path, file.errorString()),
                    MessageKind::kWarning);
        return;
    }
    ShowOutcome(shown.size() == 1 ? tr("1 device exported to %1").arg(path)
                                  : tr("%1 devices exported to %2").arg(shown.size()).arg(path));
}

void TfrmMain::SaveWindowSettings() const {
    QSettings settings;
    settings.setValue(kGeometryKey, saveGeometry());
    settings.setValue(kListHeaderKey, ui_->ListView1->horizontalHeader()->saveState());
}

std::optional<MacBytes> TfrmMain::SelectedMac() const {
    const QItemSelectionModel* selection = ui_->ListView1->selectionModel();
    QModelIndexList selected = selection->selectedRows();
    if (selected.isEmpty())
        return std::nullopt;
    // Of several, the one the keyboard is on.
    const QModelIndex current = selection->currentIndex();
    QModelIndex row = selected.first();
    if (current.isValid() && selection->isRowSelected(current.row()))
        row = current.siblingAtColumn(0);
    row = sortedDevices_->mapToSource(row);
    return row.isValid() ? std::optional(devices_->Device(row.row()).mac) : std::nullopt;
}

std::vector<MacBytes> TfrmMain::SelectedMacs() const {
    QModelIndexList selected = ui_->ListView1->selectionModel()->selectedRows();
    std::ranges::sort(selected,
                      [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::vector<MacBytes> macs;
    for (const QModelIndex& index : selected) {
        const QModelIndex row = sortedDevices_->mapToSource(index);
        if (row.isValid())
            macs.push_back(devices_->Device(row.row()).mac);
    }
    return macs;
}

int TfrmMain::SelectedCount() const {
    return static_cast<int>(ui_->ListView1->selectionModel()->selectedRows().size());
}

void TfrmMain::SelectDeviceRow(int modelRow) {
    DeviceListView* list = ui_->ListView1;
    const QModelIndex index = sortedDevices_->mapFromSource(devices_->index(modelRow, 0));
    list->setCurrentIndex(index);
    list->selectRow(index.row());
}

bool TfrmMain::SelectDevices(std::span<const MacBytes> macs,
                             const std::optional<MacBytes>& current) {
    QItemSelection rows;
    QModelIndex currentIndex;
    for (const MacBytes& mac : macs) {
        const int row = devices_->RowOf(mac);
        const QModelIndex shown =
            row >= 0 ? sortedDevices_->mapFromSource(devices_->index(row, 0)) : QModelIndex();
        if (!shown.isValid())
            continue;
        rows.select(shown, shown.siblingAtColumn(sortedDevices_->columnCount() - 1));
        if (!currentIndex.isValid() || (current && mac == *current))
            currentIndex = shown;
    }
    if (rows.isEmpty())
        return false;
    QItemSelectionModel* selection = ui_->ListView1->selectionModel();
    selection->setCurrentIndex(currentIndex, QItemSelectionModel::NoUpdate);
    selection->select(rows, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    return true;
}

void TfrmMain::RefreshDeviceList() {
    ShowDevices(client_ ? client_->Table().Snapshot() : std::vector<DeviceSnapshot>{}, false);
}

void TfrmMain::ShowLiveDevices(std::uint64_t generation,
                               const std::vector<DeviceSnapshot>& devices) {
    if (generation != searchGeneration_)
        return;
    ++liveRefreshes_;
    ShowDevices(devices, true);
}

void TfrmMain::ShowDevices(std::span<const DeviceSnapshot> devices, bool live) {
    DeviceListView* list = ui_->ListView1;
    // The selection follows its devices, by MAC address, wherever their rows go.
    const std::optional<MacBytes> selectedMac = SelectedMac();
    const std::vector<MacBytes> selectedMacs = SelectedMacs();
    devices_->Refresh(devices);

    if (live) {
        // Rows only come and change during a search; the views keep the
        // selection on its rows, so it is put back only if it ever strayed.
        if (!selectedMacs.empty() && SelectedMacs() != selectedMacs)
            SelectDevices(selectedMacs, selectedMac);
        UpdateDeviceCount();
        return;
    }
    const int rows = devices_->rowCount();
    if (selectedMacs.empty()) {
        // The first row shown is selected, as the operator sees it at the top.
        if (rows > 0)
            SelectDeviceRow(sortedDevices_->mapToSource(sortedDevices_->index(0, 0)).row());
    } else if (SelectDevices(selectedMacs, selectedMac)) {
        // Those still listed stay selected; a device gone drops out.
    } else {
        // Its device is gone: a command must not fall to the device now in its place.
        list->clearSelection();
        list->setCurrentIndex({});
    }
    UpdateDeviceCount();
    UpdateCommandStates();
}

void TfrmMain::UpdateCommandStates() {
    // Every command stays greyed while an operation runs, whatever it selects.
    if (runner_.IsRunning())
        return;
    // Upgrade and reboot take several devices; a new address and killed
    // ports are for one device at a time.
    const int selected = SelectedCount();
    UpdateDeviceCount();
    for (QAction* command : {ui_->mnuUpgrade, ui_->tbFirmware, ui_->tbReboot, ui_->mnuReboot})
        command->setEnabled(selected > 0);
    for (QAction* command : {ui_->mnuChangeIP, ui_->tbIP, ui_->tbKill, ui_->mnuKill})
        command->setEnabled(selected == 1);
}

void TfrmMain::ListView1MouseDown() {
    // A click on empty space with nothing selected selects the focused row.
    DeviceListView* list = ui_->ListView1;
    const QModelIndex focused = list->currentIndex();
    if (focused.isValid() && !list->selectionModel()->hasSelection())
        list->selectRow(focused.row());
}

std::optional<SelectedDevice> TfrmMain::SelectedDevice() const {
    const auto mac = SelectedMac();
    const int row = mac ? devices_->RowOf(*mac) : -1;
    if (row < 0)
        return std::nullopt;
    const DeviceSnapshot& device = devices_->Device(row);
    return quorvel::SelectedDevice{.mac = device.mac,
                                   .ip = FormatIpv4(device.address),
                                   .portCount = device.portCount,
                                   .passwordSet = device.passwordSet};
}

bool TfrmMain::ClientReady() {
    if (client_)
        return true;
    ShowMessage(MessageOwner(), noClientReason_, MessageKind::kWarning);
    return false;
}

std::optional<DevicePassword> TfrmMain::AskPassword(const quorvel::SelectedDevice& device) {
    dialogs_.password->Clear();
    dialogs_.password->SetDevice(DeviceLabel(device));
    if (ExecDialog(*dialogs_.password) != QDialog::Accepted)
        return std::nullopt;
    return dialogs_.password->TakePassword();
}

std::optional<DevResult> TfrmMain::CarryToDevice(const quorvel::SelectedDevice& device,
                                                 const DeviceAction& action,
                                                 std::optional<DevicePassword> password) {
    const QString label = DeviceLabel(device);
    switch (action.Kind()) {
        case Operation::kChangeIp:
            SetActivity(tr("Changing the IP address of %1...").arg(label));
            break;
        case Operation::kReboot:
            SetActivity(tr("Rebooting %1...").arg(label));
            break;
        case Operation::kKillPorts:
            SetActivity(tr("Killing ports of %1...").arg(label));
            break;
        default:
            SetActivity(tr("Working on %1...").arg(label));
            break;
    }
    CommandHooks hooks;
    hooks.askPassword = [this, &password](const quorvel::SelectedDevice& asked) {
        return password ? std::move(password) : AskPassword(asked);
    };
    hooks.warn = [this](const std::string& warning) {
        ShowMessage(MessageOwner(), QString::fromStdString(warning), MessageKind::kWarning);
    };
    hooks.runExchange = [this](const auto& exchange) {
        return RunOperation([&exchange](std::stop_token stop) { return exchange(stop); });
    };
    const CommandOutcome outcome = RunDeviceCommand(*client_, device, action, hooks);
    switch (outcome.end) {
        case CommandEnd::kRefused:
            ShowMessage(MessageOwner(), QString::fromStdString(outcome.refusal),
                        MessageKind::kWarning);
            return std::nullopt;
        case CommandEnd::kNoPassword:
            return std::nullopt;
        case CommandEnd::kCarried:
            break;
    }
    return outcome.result;
}

bool TfrmMain::Report(Operation operation, DevResult result) {
    if (result == DEV_STOPPED) {
        CloseIfAsked();
        return false;
    }
    const OperatorMessage message = ResultMessage(operation, result, *client_);
    if (!message.text.empty()) {
        ShowOutcome(QString::fromStdString(message.text));
        ShowMessage(MessageOwner(), QString::fromStdString(message.text), message.kind);
    }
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
        SetActivity(tr("Searching..."));
        answeredSoFar_ = 0;
        liveRefreshes_ = 0;
        const std::uint64_t generation = ++searchGeneration_;
        result = RunOperation([this, generation](std::stop_token stop) {
            // On the worker, which alone touches the client meanwhile: the
            // list gets copies of the table as it changes.
            const DeviceTable& table = client_->Table();
            Clock& clock = client_->GetClock();
            std::uint64_t shownRevision = table.Revision();
            std::optional<std::uint32_t> shownAt;
            const auto showLive = [&, this, generation] {
                const std::uint32_t now = clock.NowMs();
                if (table.Revision() == shownRevision ||
                    (shownAt && !TimeReached(now, *shownAt + kLiveListPeriodMs)))
                    return;
                shownRevision = table.Revision();
                shownAt = now;
                answeredSoFar_ = table.AnsweredCount();
                QMetaObject::invokeMethod(
                    this,
                    [this, generation, devices = table.Snapshot()] {
                        ShowLiveDevices(generation, devices);
                    },
                    Qt::QueuedConnection);
            };
            return client_->SearchAllDevices(searchSeconds_, showLive, stop);
        });
        // Copies still on their way are of a search that has ended.
        ++searchGeneration_;
    });
    RunOperationDialog(*dialogs_.search);
    if (result == DEV_STOPPED && closeAsked_) {
        CloseIfAsked();
        return;
    }
    // Those that answered this search: the list also keeps silent ones.
    const int answered = client_->Table().AnsweredCount();
    if (result == DEV_STOPPED) {
        // Stopped by the operator: the devices that answered are listed.
        RefreshDeviceList();
        ShowOutcome(tr("Search stopped: %1 answered").arg(answered));
        return;
    }
    if (result != DEV_OK)
        Report(Operation::kSearch, result);
    else if (answered == 0)
        ShowMessage(MessageOwner(), QString::fromStdString(NoDeviceFoundMessage(*client_)),
                    MessageKind::kWarning);
    RefreshDeviceList();
    const int beyond = client_->Table().UnkeptCount();
    if (result == DEV_OK && beyond > 0)
        ShowOutcome(tr("Search done: %1 devices answered, %2 of them beyond the full list")
                        .arg(answered + beyond)
                        .arg(beyond));
    else if (result == DEV_OK)
        ShowOutcome(answered == 1 ? tr("Search done: 1 device answered")
                                  : tr("Search done: %1 devices answered").arg(answered));
    // Said over the list, which shows the devices kept.
    if (result == DEV_OK && client_->Table().Overflowed())
        ShowMessage(MessageOwner(),
                    QString::fromStdString(
                        ListFullMessage(client_->GetDeviceCount(), client_->Table().UnkeptCount())),
                    MessageKind::kWarning);
}

void TfrmMain::Connecttoadevice1Click() {
    if (!ClientReady())
        return;
    dialogs_.ip->Clear();
    if (ExecDialog(*dialogs_.ip) != QDialog::Accepted)
        return;
    const std::string address = dialogs_.ip->Text().toStdString();
    SetActivity(tr("Connecting to %1...").arg(dialogs_.ip->Text()));
    DevResult result = RunOperation(
        [this, &address](std::stop_token stop) { return client_->ConnectDevice(address, stop); });
    // Anything but success reads as no device there.
    if (result != DEV_OK && result != DEV_STOPPED && result != DEV_SOCKET_ERROR)
        result = DEV_NO_ANSWER;
    if (result != DEV_OK && !Report(Operation::kConnect, result))
        return;
    if (result == DEV_OK)
        ShowOutcome(tr("%1 answered").arg(dialogs_.ip->Text()));
    RefreshDeviceList();
    if (result == DEV_OK)
        WarnOfSharedAddress(address);
}

void TfrmMain::WarnOfSharedAddress(const std::string& addressText) {
    const auto address = ParseStrictAddress(addressText);
    if (!address)
        return;
    const auto devices = client_->Table().Snapshot();
    QStringList answering;
    for (const DeviceSnapshot& device : devices) {
        if (device.address == *address)
            answering << tr("%1 (%2)").arg(QString::fromLatin1(device.name),
                                           QString::fromStdString(MacToText(device.mac)));
    }
    if (answering.size() < 2)
        return;
    ShowMessage(MessageOwner(),
                tr("%1 is answered by %2 devices:\n%3\n\nAnything sent to %1 could reach "
                   "any of them: no firmware goes there.")
                    .arg(QString::fromStdString(addressText))
                    .arg(answering.size())
                    .arg(answering.join(QLatin1Char('\n'))),
                MessageKind::kWarning);
}

std::optional<SelectedDevice> TfrmMain::StartDeviceCommand(
    const std::function<bool(const quorvel::SelectedDevice&)>& afterSelection) {
    auto device = SelectedDevice();
    if (!device) {
        ShowMessage(MessageOwner(), QString::fromStdString(SelectDeviceMessage()),
                    MessageKind::kWarning);
        return std::nullopt;
    }
    if (!ClientReady())
        return std::nullopt;
    if (afterSelection && !afterSelection(*device))
        return std::nullopt;
    return device;
}

void TfrmMain::mnuChangeIPClick() {
    const auto device = StartDeviceCommand();
    if (!device)
        return;
    // The password comes first, then the new address.
    std::optional<DevicePassword> password;
    if (device->passwordSet && !(password = AskPassword(*device)))
        return;
    // The address is held to what the command line takes, and to what this
    // device can be given, while the dialog is up to correct it.
    std::unique_ptr<DeviceAction> action;
    dialogs_.ip->Clear();
    dialogs_.ip->SetDevice(DeviceLabel(*device), QString::fromStdString(device->ip));
    dialogs_.ip->SetCheck([this, &device, &action](const QString& text) {
        ActionOrRefusal made = MakeChangeIpAction(text.toStdString());
        std::vector<std::string> unused;
        std::optional<std::string> refusal =
            made.action ? made.action->Check(*device, client_->Table().Snapshot(), unused)
                        : std::optional(made.refusal);
        if (refusal)
            return QString::fromStdString(*refusal);
        action = std::move(made.action);
        return QString();
    });
    if (ExecDialog(*dialogs_.ip) != QDialog::Accepted || !action)
        return;
    const auto result = CarryToDevice(*device, *action, std::move(password));
    if (result && Report(Operation::kChangeIp, *result) && *result == DEV_OK)
        RefreshDeviceList();
}

void TfrmMain::mnuRebootClick() {
    if (SelectedCount() > 1) {
        RebootSelectedDevices();
        return;
    }
    const auto device = StartDeviceCommand([this](const quorvel::SelectedDevice& chosen) {
        return AskToConfirm(this, tr("Reboot %1?").arg(DeviceIdentity(chosen)), tr("Reboot"));
    });
    if (!device)
        return;
    const auto result = CarryToDevice(*device, *MakeRebootAction());
    if (result && Report(Operation::kReboot, *result) && *result == DEV_OK)
        Searchalldevice1Click();
}

bool TfrmMain::ChooseFirmwareFile(QString& file) {
    filedlg_->setWindowTitle(tr("Open firmware file"));
    filedlg_->selectNameFilter(filedlg_->nameFilters().constFirst());
    if (ExecDialog(*filedlg_) != QDialog::Accepted || filedlg_->selectedFiles().isEmpty())
        return false;
    file = filedlg_->selectedFiles().constFirst();
    return true;
}

bool TfrmMain::RefuseSharedAddress(const quorvel::SelectedDevice& device) {
    const auto refusal = UpgradeRefusal(device, client_->Table().Snapshot());
    if (refusal)
        ShowMessage(MessageOwner(), QString::fromStdString(*refusal), MessageKind::kWarning);
    return refusal.has_value();
}

void TfrmMain::mnuUpgradeClick() {
    if (SelectedCount() > 1) {
        UpgradeSelectedDevices();
        return;
    }
    QString file;
    const auto device = StartDeviceCommand([this, &file](const quorvel::SelectedDevice& chosen) {
        return !RefuseSharedAddress(chosen) && ChooseFirmwareFile(file) &&
               AskToConfirm(this,
                            tr("Upgrade %1 with %2?")
                                .arg(DeviceIdentity(chosen), QFileInfo(file).fileName()),
                            tr("Upgrade"));
    });
    if (!device)
        return;
    DevicePassword password;
    if (device->passwordSet) {
        auto given = AskPassword(*device);
        if (!given)
            return;
        password = std::move(*given);
    }
    SetActivity(tr("Upgrading %1...").arg(DeviceLabel(*device)));
    TfrmProgress& progress = *dialogs_.progress;
    progress.UpgradeIp = QString::fromStdString(device->ip);
    progress.UpgradeFile = file;
    progress.UpgradePassword = std::move(password);
    // Not through the dialog seam: the dialog runs and closes itself.
    RunOperationDialog(progress);
    if (!progress.LastMessage().isEmpty())
        ShowOutcome(progress.LastMessage());
    if (progress.LastResult() == DEV_OK) {
        // The list shows the version the device now reports.
        SetActivity(tr("Asking %1 for its firmware version...").arg(DeviceLabel(*device)));
        const std::string ip = device->ip;
        if (RunOperation([this, &ip](std::stop_token stop) {
                return client_->ConnectDevice(ip, stop);
            }) == DEV_OK)
            RefreshDeviceList();
    }
    if (progress.LastResult() == DEV_STOPPED)
        CloseIfAsked();
}

void TfrmMain::UpgradeSelectedDevices() {
    QString file;
    if (!ClientReady() || !ChooseFirmwareFile(file))
        return;
    // Read, checked and descrambled once, on the worker: every upload reads it.
    const QByteArray path = QFile::encodeName(file);
    LoadedFirmware image;
    SetActivity(tr("Reading %1...").arg(QFileInfo(file).fileName()));
    const DevResult loaded = RunOperation([&image, &path](std::stop_token) {
        image = LoadFirmwareImage(std::filesystem::path(path.toStdString()));
        return image.result;
    });
    if (loaded != DEV_OK) {
        if (Report(Operation::kUpgrade, loaded))
            ShowOutcome(tr("Nothing upgraded"));
        CloseIfAsked();
        return;
    }
    FleetJobDialog dialog(FleetJobDialog::Kind::kUpgrade,
                          FleetDevicesOf(client_->Table(), SelectedMacs()), client_->GetClock(),
                          this);
    dialog.SetImage(QFileInfo(file).fileName(), image.body.size());
    NoteListFull(dialog);
    RunFleetJob(
        dialog,
        [this, &image](std::span<FleetDevice> devices, std::size_t parallel,
                       const FleetEvents& events, const std::stop_token& stop) {
            UpgradeFleet(devices, image.body, *client_, parallel, events, stop);
        },
        tr("Upgrading %1 devices...").arg(dialog.Devices().size()));
    if (!dialog.HasRun() || closeAsked_) {
        CloseIfAsked();
        return;
    }
    // The list shows the versions the upgraded devices now report.
    std::vector<Ipv4Bytes> upgraded;
    for (const FleetDevice& device : dialog.Devices()) {
        if (const auto address = ParseDottedAddress(device.ip); address && FleetDeviceDone(device))
            upgraded.push_back(*address);
    }
    if (!upgraded.empty()) {
        SetActivity(tr("Asking the upgraded devices for their firmware versions..."));
        RunOperation([this, &upgraded](std::stop_token stop) {
            return client_->ConnectDevices(upgraded, stop);
        });
        RefreshDeviceList();
    }
    ShowOutcome(dialog.Summary());
    CloseIfAsked();
}

void TfrmMain::RebootSelectedDevices() {
    if (!ClientReady())
        return;
    std::vector<FleetDevice> devices = FleetDevicesOf(client_->Table(), SelectedMacs());
    // Named in full up to a screenful; the dialog lists them all.
    constexpr std::size_t kNamedInQuestion = 12;
    QStringList named;
    for (const FleetDevice& device : devices) {
        if (named.size() == static_cast<qsizetype>(kNamedInQuestion)) {
            named << tr("and %1 more").arg(devices.size() - kNamedInQuestion);
            break;
        }
        named << DeviceIdentity(AsSelectedDevice(device));
    }
    if (!AskToConfirm(this,
                      tr("Reboot these %1 devices?\n\n%2")
                          .arg(devices.size())
                          .arg(named.join(QLatin1Char('\n'))),
                      tr("Reboot")))
        return;
    const bool anyPassword =
        std::ranges::any_of(devices, [](const FleetDevice& d) { return d.passwordSet; });
    const auto reboot = MakeRebootAction();
    FleetJobDialog dialog(FleetJobDialog::Kind::kReboot, std::move(devices), client_->GetClock(),
                          this);
    NoteListFull(dialog);
    // Confirmed already: with no password to choose, it goes at once.
    if (!anyPassword)
        QTimer::singleShot(0, &dialog, &FleetJobDialog::Start);
    RunFleetJob(
        dialog,
        [this, &reboot](std::span<FleetDevice> targets, std::size_t parallel,
                        const FleetEvents& events, const std::stop_token& stop) {
            CommandFleet(targets, *reboot, *client_, parallel, events, stop);
        },
        tr("Rebooting %1 devices...").arg(dialog.Devices().size()));
    if (!dialog.HasRun() || closeAsked_) {
        CloseIfAsked();
        return;
    }
    ShowOutcome(dialog.Summary());
    // As after one reboot: the list is searched anew.
    if (std::ranges::any_of(dialog.Devices(), FleetDeviceDone))
        Searchalldevice1Click();
}

void TfrmMain::NoteListFull(FleetJobDialog& dialog) const {
    const DeviceTable& table = client_->Table();
    if (table.Overflowed())
        dialog.SetListFull(table.GetDeviceCount(), table.UnkeptCount());
}

void TfrmMain::RunFleetJob(FleetJobDialog& dialog,
                           std::function<void(std::span<FleetDevice>, std::size_t,
                                              const FleetEvents&, const std::stop_token&)>
                               job,
                           const QString& activity) {
    connect(&dialog, &FleetJobDialog::StopRequested, &runner_, &OperationRunner::RequestStop);
    dialog.SetJob(
        std::move(job),
        [this, &dialog, activity](const std::function<void(const std::stop_token&)>& work) {
            SetActivity(activity);
            fleetJobRunning_ = true;
            const DevResult ran = RunOperation([&work](std::stop_token stop) {
                // The job's threads yield to the window's: on Linux a thread's
                // nice value is its own, and the threads it starts inherit it.
                ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kFleetJobNice);
                work(stop);
                return DEV_OK;
            });
            fleetJobRunning_ = false;
            // A close asked for during the job: the dialog goes once it has ended.
            if (closeAsked_)
                QMetaObject::invokeMethod(&dialog, &QDialog::reject, Qt::QueuedConnection);
            return ran == DEV_OK;
        },
        [this, &dialog](const FleetDevice& device) {
            const KeyboardReturn keyboard(&dialog);
            return AskPassword(AsSelectedDevice(device));
        });
    messagesOver_ = &dialog;
    const auto restore = qScopeGuard([this] { messagesOver_ = nullptr; });
    RunOperationDialog(dialog, true);
}

void TfrmMain::tbKillClick() {
    const auto device = SelectedDevice();
    if (!device)
        return;
    dialogs_.kill->SetPortsText(QString::number(device->portCount));
    // Not modal: a close of this window must reach it while a kill runs.
    RunOperationDialog(*dialogs_.kill, true);
    CloseIfAsked();
}

bool TfrmMain::KillSelectedDevicePorts(std::uint32_t portMask) {
    // The question, the password and any message come and go over the kill
    // dialog, and the keyboard ends with it, where the operator marks ports:
    // a box over the main window would hand the keyboard to that window.
    const KeyboardReturn keyboard(dialogs_.kill);
    messagesOver_ = dialogs_.kill;
    const auto restore = qScopeGuard([this] { messagesOver_ = nullptr; });
    const auto device = SelectedDevice();
    if (!device || !ClientReady())
        return false;
    const ActionOrRefusal kill = MakeKillPortsAction(portMask);
    if (!kill.action) {
        ShowMessage(MessageOwner(), QString::fromStdString(kill.refusal), MessageKind::kWarning);
        return false;
    }
    QStringList ports;
    for (int port = 1; port <= 32; ++port) {
        if ((portMask >> (port - 1)) & 1u)
            ports << QString::number(port);
    }
    if (!AskToConfirm(dialogs_.kill,
                      (ports.size() == 1 ? tr("Kill port %1 of %2?") : tr("Kill ports %1 of %2?"))
                          .arg(ports.join(QStringLiteral(", ")), DeviceIdentity(*device)),
                      tr("Kill")))
        return false;
    const auto result = CarryToDevice(*device, *kill.action);
    // The killed ports' pictures say it worked; failures have their message.
    if (!result)
        return false;
    if (*result == DEV_OK) {
        ShowOutcome((ports.size() == 1 ? tr("Port %1 of %2 killed") : tr("Ports %1 of %2 killed"))
                        .arg(ports.join(QStringLiteral(", ")), DeviceLabel(*device)));
        return true;
    }
    if (*result == DEV_STOPPED)
        dialogs_.kill->reject();
    Report(Operation::kKillPorts, *result);
    return false;
}

void TfrmMain::About1Click() {
    ExecDialog(*dialogs_.about);
}

void TfrmMain::ReportInternalFailure(const QString& what) {
    ShowMessage(MessageOwner(), tr("Internal failure: %1").arg(what), MessageKind::kWarning);
}

int TfrmMain::RunOperationDialog(QDialog& dialog, bool answerable) {
    operationDialog_ = &dialog;
    dialog.setWindowModality(Qt::NonModal);
    if (answerable && DialogSeam::Armed()) {
        // Tests answer it and the dialogs it opens, which the seam shows
        // without a modal loop: the runner must not keep input from them.
        ExecDialog(dialog);
    } else {
        runner_.SetInputWindow(&dialog);
        QEventLoop untilClosed;
        const auto connection =
            connect(&dialog, &QDialog::finished, &untilClosed, &QEventLoop::quit);
        dialog.show();
        untilClosed.exec();
        disconnect(connection);
    }
    runner_.SetInputWindow(nullptr);
    operationDialog_ = nullptr;
    // The keyboard comes back here, not to wherever the system puts it.
    activateWindow();
    return dialog.result();
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    // Stopping a job on several devices resets every upload under way: asked first.
    if (fleetJobRunning_ && !closeAsked_ &&
        !AskToConfirm(MessageOwner(),
                      tr("A job on several devices is under way. Stop it and quit?"),
                      tr("Stop and quit"))) {
        event->ignore();
        return;
    }
    // An operation under way, or one whose dialog is up, is stopped first;
    // the window closes when it has ended.
    if (runner_.IsRunning() || operationDialog_) {
        closeAsked_ = true;
        runner_.RequestStop();
        // A dialog waiting for the operator, with nothing under way, goes at once.
        if (operationDialog_ && !runner_.IsRunning())
            operationDialog_->reject();
        event->ignore();
        return;
    }
    SaveWindowSettings();
    QMainWindow::closeEvent(event);
}

#include "ui/main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QSettings>

#include "ui/about_dialog.h"
#include "ui/application_title.h"
#include "ui/device_commands.h"
#include "ui/device_list_part.h"
#include "ui/dialog_seam.h"
#include "ui/fleet_commands.h"
#include "ui/form_looks.h"
#include "ui/operation_host.h"
#include "ui/operation_status.h"
#include "ui/pictures_resource.h"
#include "ui/repeated_search.h"
#include "ui/search_commands.h"
#include "ui_main_window.h"

namespace {

// Settings of the window kept from one run to the next.
const QString kGeometryKey = QStringLiteral("mainWindow/geometry");
const QString kListHeaderKey = QStringLiteral("mainWindow/listHeader");

}  // namespace

TfrmMain::TfrmMain(QWidget* parent) : QMainWindow(parent), ui_(std::make_unique<Ui::TfrmMain>()) {
    LoadPictures();
    ui_->setupUi(this);
    setFont(FormFont());
    // FormCreate: the stored caption gives way to the application's title.
    setWindowTitle(ApplicationTitle());

    list_ = new DeviceListPart(
        ui_->ListView1, ui_->FilterEdit,
        {.findInList = ui_->actFindInList,
         .copyRow = ui_->actCopyRow,
         .copyMac = ui_->actCopyMac,
         .copyIp = ui_->actCopyIp,
         .exportList = ui_->mnuExportList,
         .deviceCommands = {ui_->mnuUpgrade, ui_->mnuChangeIP, ui_->mnuKill, ui_->mnuReboot}},
        this);
    status_ = new OperationStatus(this);
    host_ = std::make_unique<OperationHost>(this, *status_);
    support_ = std::make_unique<CommandSupport>(this, *list_, *host_);
    deviceCommands_ = std::make_unique<DeviceCommands>(*support_);
    fleetCommands_ = std::make_unique<FleetCommands>(*support_);
    searchCommands_ = std::make_unique<SearchCommands>(*support_);
    repeatedSearch_ = std::make_unique<RepeatedSearch>(*support_, *searchCommands_);
    {
        // Under Connect, before the export.
        const QList<QAction*> server = ui_->Server1->actions();
        const qsizetype connectAt = server.indexOf(ui_->Connecttoadevice1);
        repeatedSearch_->AddMenu(ui_->Server1, server.value(connectAt + 1));
    }
    support_->SetSearchAgain([this] { Searchalldevice1Click(); });

    connect(list_, &DeviceListPart::CountChanged, status_, &OperationStatus::ShowCount);
    connect(list_, &DeviceListPart::Outcome, status_, &OperationStatus::ShowOutcome);
    connect(list_, &DeviceListPart::SelectionChanged, this, &TfrmMain::UpdateCommandStates);
    status_->ShowCount(list_->CountText());

    // Wide enough at the start for every column whole; then where the
    // operator left the window and the columns.
    resize(std::max(width(), list_->PreferredWidth()), height());
    const QSettings settings;
    restoreGeometry(settings.value(kGeometryKey).toByteArray());
    list_->RestoreHeader(settings.value(kListHeaderKey).toByteArray());

    ui_->ListView1->setFocus();
    ConnectActions();
    UpdateCommandStates();
}

TfrmMain::~TfrmMain() = default;

void TfrmMain::ConnectActions() {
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
}

void TfrmMain::SetDialogs(const CommandDialogs& dialogs) {
    support_->SetDialogs(dialogs);
    deviceCommands_->ConnectDialogs();
    searchCommands_->ConnectDialogs();
}

void TfrmMain::SetClient(std::unique_ptr<quorvel::ProtocolClient> client, const QString& whyNone) {
    support_->SetClient(std::move(client), whyNone);
    repeatedSearch_->Start();
}

quorvel::ProtocolClient* TfrmMain::Client() const {
    return support_->Client();
}

void TfrmMain::SetSearchSeconds(int seconds) {
    searchCommands_->SetSearchSeconds(seconds);
}

int TfrmMain::LiveRefreshCount() const {
    return searchCommands_->LiveRefreshCount();
}

void TfrmMain::RefreshDeviceList() {
    support_->RefreshDeviceList();
}

void TfrmMain::UpdateCommandStates() {
    // Every command stays greyed while an operation runs, whatever it
    // selects; one in the background waits for the commands instead.
    if (host_->IsRunning() && !host_->RunningInBackground())
        return;
    // Upgrade and reboot take several devices; a new address and killed
    // ports are for one device at a time. A device the last searches did
    // not hear, listed only as the watch remembers it, takes none.
    const int selected = list_->SelectionUnheard() ? 0 : list_->SelectedCount();
    for (QAction* command : {ui_->mnuUpgrade, ui_->tbFirmware, ui_->tbReboot, ui_->mnuReboot})
        command->setEnabled(selected > 0);
    for (QAction* command : {ui_->mnuChangeIP, ui_->tbIP, ui_->tbKill, ui_->mnuKill})
        command->setEnabled(selected == 1);
}

void TfrmMain::Searchalldevice1Click() {
    if (AfterRepeat(&TfrmMain::Searchalldevice1Click))
        return;
    searchCommands_->Search();
    repeatedSearch_->SearchedByOperator();
}

void TfrmMain::Connecttoadevice1Click() {
    if (AfterRepeat(&TfrmMain::Connecttoadevice1Click))
        return;
    searchCommands_->Connect();
}

void TfrmMain::mnuChangeIPClick() {
    if (AfterRepeat(&TfrmMain::mnuChangeIPClick))
        return;
    deviceCommands_->ChangeIp();
}

void TfrmMain::mnuRebootClick() {
    if (AfterRepeat(&TfrmMain::mnuRebootClick))
        return;
    if (list_->SelectedCount() > 1)
        fleetCommands_->RebootSelectedDevices();
    else
        deviceCommands_->Reboot();
}

void TfrmMain::mnuUpgradeClick() {
    if (AfterRepeat(&TfrmMain::mnuUpgradeClick))
        return;
    if (list_->SelectedCount() > 1)
        fleetCommands_->UpgradeSelectedDevices();
    else
        deviceCommands_->Upgrade();
}

void TfrmMain::tbKillClick() {
    if (AfterRepeat(&TfrmMain::tbKillClick))
        return;
    deviceCommands_->Kill();
}

void TfrmMain::About1Click() {
    ExecDialog(*support_->Dialogs().about);
}

bool TfrmMain::AfterRepeat(void (TfrmMain::*command)()) {
    return repeatedSearch_->StopThen([this, command] { (this->*command)(); });
}

void TfrmMain::SaveWindowSettings() const {
    QSettings settings;
    settings.setValue(kGeometryKey, saveGeometry());
    settings.setValue(kListHeaderKey, list_->SaveHeader());
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    if (!host_->MayClose()) {
        event->ignore();
        return;
    }
    SaveWindowSettings();
    QMainWindow::closeEvent(event);
}

#pragma once

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "frontend/command_engine.h"
#include "frontend/device_finder.h"
#include "frontend/device_password.h"
#include "frontend/fleet_job.h"
#include "frontend/operator_messages.h"
#include "protocol/device_record.h"
#include "protocol/protocol_client.h"
#include "ui/operation_runner.h"

class DeviceListModel;
class DeviceSortProxy;
class TfrmSearch;
class TfrmIP;
class TfrmPasswd;
class TfrmAbout;
class TfrmProgress;
class TfrmKill;
class QFileDialog;
class FleetJobDialog;

namespace Ui {
class TfrmMain;
}

// The dialogs the main window shows, created once at start-up after it.
struct MainWindowDialogs {
    TfrmSearch* search = nullptr;
    TfrmIP* ip = nullptr;
    TfrmPasswd* password = nullptr;
    TfrmAbout* about = nullptr;
    TfrmProgress* progress = nullptr;
    TfrmKill* kill = nullptr;
};

// The main window: the device list, and the commands on its tool bar and menu.
class TfrmMain : public QMainWindow {
    Q_OBJECT

public:
    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;

    void SetDialogs(const MainWindowDialogs& dialogs);
    // The client the commands use, or why there is none (a missing secret):
    // every command then says so instead of running.
    void SetClient(std::unique_ptr<quorvel::ProtocolClient> client, const QString& whyNone = {});
    quorvel::ProtocolClient* Client() const { return client_.get(); }
    // Length of a broadcast search; shorter in tests.
    void SetSearchSeconds(int seconds) { searchSeconds_ = seconds; }

    // Brings the list into line with the device table, keeping the rows of
    // devices still there in place and the selection on its device; when
    // that device is gone, nothing is selected.
    void RefreshDeviceList();
    // How many times the last broadcast search showed the devices answering
    // it while it ran.
    int LiveRefreshCount() const { return liveRefreshes_; }
    // Enables the eight device commands exactly while a row is selected.
    void UpdateCommandStates();

public slots:
    void Searchalldevice1Click();
    void Connecttoadevice1Click();
    void mnuChangeIPClick();
    void mnuRebootClick();
    void mnuUpgradeClick();
    void tbKillClick();
    void About1Click();

public:
    // Kills the marked ports of the selected device after its password step:
    // true when the device confirmed, else false after any message.
    bool KillSelectedDevicePorts(std::uint32_t portMask);

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void ListView1MouseDown();

private:
    void SetUpDeviceList();
    void SetUpStatusBar();
    // The filter, the copy commands and the export of the list.
    void SetUpListCommands();
    // The texts of the selected device's columns, tab-separated, to the clipboard.
    void CopySelected(std::initializer_list<int> columns);
    // Saves the devices listed as CSV, in the form the command line's --csv writes.
    void ExportList();
    // The number of devices listed, in the status bar.
    void UpdateDeviceCount();
    // Shows these devices as RefreshDeviceList does. A live list (a search
    // still under way) only keeps the selection where it was: it selects
    // nothing new, and the commands stay greyed until the search ends.
    void ShowDevices(std::span<const quorvel::DeviceSnapshot> devices, bool live);
    // A copy of the table that the search under way took on the worker;
    // dropped unless it comes from that search and the search is still on.
    void ShowLiveDevices(std::uint64_t generation,
                         const std::vector<quorvel::DeviceSnapshot>& devices);
    void SaveWindowSettings() const;
    // The MAC address of the selected row's device; of several, the one the
    // keyboard is on.
    std::optional<quorvel::MacBytes> SelectedMac() const;
    // Every selected row's device, in the order the list shows them.
    std::vector<quorvel::MacBytes> SelectedMacs() const;
    int SelectedCount() const;
    // Selects the rows of these devices that the list shows, the keyboard on
    // current's (or the first's); false when none is shown.
    bool SelectDevices(std::span<const quorvel::MacBytes> macs,
                       const std::optional<quorvel::MacBytes>& current);
    // Selects the row of the model's row modelRow, wherever sorting shows it.
    void SelectDeviceRow(int modelRow);
    // The device of the selected row, as the device list holds it.
    std::optional<quorvel::SelectedDevice> SelectedDevice() const;
    bool ClientReady();
    // The password of a device that has one, asked for; nothing when the
    // operator cancelled.
    std::optional<quorvel::DevicePassword> AskPassword(const quorvel::SelectedDevice& device);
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
    bool ChooseFirmwareFile(QString& file);
    // The upgrade and the reboot of several selected devices, in the job dialog.
    void UpgradeSelectedDevices();
    void RebootSelectedDevices();
    // Tells a job's dialog that the list it was chosen from is full.
    void NoteListFull(FleetJobDialog& dialog) const;
    // Shows the job dialog until the operator closes it; its job runs on
    // the worker, with activity in the status bar, and its passwords are
    // asked over it.
    void RunFleetJob(FleetJobDialog& dialog,
                     std::function<void(std::span<quorvel::FleetDevice>, std::size_t,
                                        const quorvel::FleetEvents&, const std::stop_token&)>
                         job,
                     const QString& activity);
    // Refuses an upgrade of device, with a message, when more than one device
    // of the list answers at its address: the upload could reach either.
    // True when refused.
    bool RefuseSharedAddress(const quorvel::SelectedDevice& device);
    // A message box naming every device of the list that answers at the
    // address, when there is more than one.
    void WarnOfSharedAddress(const std::string& addressText);
    // Runs an operation of the client on the worker thread. Once a close
    // has been asked for, none starts: each ends as stopped. One that ends
    // by an exception is told as an internal failure, and ends as stopped.
    template <typename Work>
    quorvel::DevResult RunOperation(Work&& work) {
        if (closeAsked_)
            return quorvel::DEV_STOPPED;
        BeginOperation();
        const auto result = runner_.Run(std::forward<Work>(work));
        EndOperation();
        if (!result) {
            ReportInternalFailure(runner_.Failure());
            return quorvel::DEV_STOPPED;
        }
        return *result;
    }
    // While an operation runs: the wait cursor, every command greyed, and
    // the status bar saying what is under way (SetActivity).
    void BeginOperation();
    void EndOperation();
    void SetActivity(const QString& text) { activity_ = text; }
    // The outcome in the status bar, with the time of day.
    void ShowOutcome(const QString& text);
    // "Dispatch desk (10.0.0.7)", or the address alone for a device without a name.
    QString DeviceLabel(const quorvel::SelectedDevice& device) const;
    // The device's name as the list shows it; empty when it has none.
    QString ListedName(const quorvel::SelectedDevice& device) const;
    // Name, address and MAC address, for a question about the device.
    QString DeviceIdentity(const quorvel::SelectedDevice& device) const;
    void ReportInternalFailure(const QString& what);
    // The window the messages of the command under way stand over.
    QWidget* MessageOwner() { return messagesOver_ ? messagesOver_.data() : this; }
    // Shows a dialog that runs an operation, and waits, painting, until it
    // closes. It is not modal: the runner keeps input from the other
    // windows, and a close of the main window still reaches it. answerable:
    // the dialog waits for the operator, so tests answer it (DialogSeam).
    int RunOperationDialog(QDialog& dialog, bool answerable = false);
    // Shows the message for a result; false when the operation was stopped
    // (the window is closing) and the command must end without a word.
    bool Report(quorvel::Operation operation, quorvel::DevResult result);
    void CloseIfAsked();

    const std::unique_ptr<Ui::TfrmMain> ui_;
    DeviceListModel* const devices_;
    DeviceSortProxy* const sortedDevices_;
    MainWindowDialogs dialogs_;
    std::unique_ptr<quorvel::ProtocolClient> client_;
    QString noClientReason_;
    OperationRunner runner_;
    int searchSeconds_ = quorvel::kSearchSeconds;
    bool closeAsked_ = false;
    // A job on several devices is under way: a close asks before it stops it.
    bool fleetJobRunning_ = false;
    QLabel* activityLabel_ = nullptr;
    QLabel* countLabel_ = nullptr;
    QString activity_;
    // Devices answered so far in the search under way, set on the worker.
    std::atomic<int> answeredSoFar_{-1};
    // Counts broadcast searches, up once as each starts and once as it
    // ends: a live copy carries the count of its search and is shown only
    // while the count still matches, so none can land after the last refresh.
    std::uint64_t searchGeneration_ = 0;
    int liveRefreshes_ = 0;
    QTimer* activityTimer_ = nullptr;
    // The commands' states before the operation under way greyed them.
    std::vector<std::pair<QPointer<QAction>, bool>> commandsEnabled_;
    // The dialog of the operation under way, while it is up.
    QPointer<QDialog> operationDialog_;
    // Set while a command runs from a dialog, whose messages stand over it.
    QPointer<QWidget> messagesOver_;
    // The open dialog the upgrade asks its image file with.
    QFileDialog* filedlg_ = nullptr;
};

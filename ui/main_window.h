#pragma once

#include <QMainWindow>
#include <QString>
#include <memory>

#include "protocol/protocol_client.h"
#include "ui/command_support.h"

class DeviceListPart;
class OperationStatus;
class OperationHost;
class DeviceCommands;
class FleetCommands;
class SearchCommands;
class RepeatedSearch;

namespace Ui {
class TfrmMain;
}

// The main window: the device list, and the commands on its tool bar and
// menu. It holds the parts that do the work (the list, the status bar and
// the running of operations, the commands) and hands each command to its part.
class TfrmMain : public QMainWindow {
    Q_OBJECT

public:
    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;

    void SetDialogs(const CommandDialogs& dialogs);
    // The client the commands use, or why there is none (a missing secret):
    // every command then says so instead of running.
    void SetClient(std::unique_ptr<quorvel::ProtocolClient> client, const QString& whyNone = {});
    quorvel::ProtocolClient* Client() const;
    // Length of a broadcast search; shorter in tests.
    void SetSearchSeconds(int seconds);

    // Brings the list into line with the device table, keeping the rows of
    // devices still there in place and the selection on its device; when
    // that device is gone, nothing is selected.
    void RefreshDeviceList();
    // How many times the last broadcast search showed the devices answering
    // it while it ran.
    int LiveRefreshCount() const;
    // Enables the eight device commands exactly while a row is selected
    // whose device the table holds.
    void UpdateCommandStates();
    // The search repeated on an interval, and the watch it keeps.
    RepeatedSearch& Repeats() const { return *repeatedSearch_; }

public slots:
    void Searchalldevice1Click();
    void Connecttoadevice1Click();
    void mnuChangeIPClick();
    void mnuRebootClick();
    void mnuUpgradeClick();
    void tbKillClick();
    void About1Click();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void ConnectActions();
    void SaveWindowSettings() const;
    // While the window's own search runs in the background, stops it and
    // runs the command once it has ended: true when the command waits so.
    bool AfterRepeat(void (TfrmMain::*command)());

    const std::unique_ptr<Ui::TfrmMain> ui_;
    DeviceListPart* list_ = nullptr;
    OperationStatus* status_ = nullptr;
    std::unique_ptr<OperationHost> host_;
    std::unique_ptr<CommandSupport> support_;
    std::unique_ptr<DeviceCommands> deviceCommands_;
    std::unique_ptr<FleetCommands> fleetCommands_;
    std::unique_ptr<SearchCommands> searchCommands_;
    std::unique_ptr<RepeatedSearch> repeatedSearch_;
};

#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "frontend/command_engine.h"
#include "frontend/device_password.h"
#include "frontend/fleet_watch.h"
#include "frontend/operator_messages.h"
#include "protocol/device_record.h"
#include "protocol/protocol_client.h"

class DeviceListPart;
class OperationHost;
class QFileDialog;
class QWidget;
class TfrmSearch;
class TfrmIP;
class TfrmPasswd;
class TfrmAbout;
class TfrmProgress;
class TfrmKill;

// The dialogs the window's commands show, created once at start-up.
struct CommandDialogs {
    TfrmSearch* search = nullptr;
    TfrmIP* ip = nullptr;
    TfrmPasswd* password = nullptr;
    TfrmAbout* about = nullptr;
    TfrmProgress* progress = nullptr;
    TfrmKill* kill = nullptr;
};

// What the window's commands share: the client they use, the device list
// they act on, the host that runs their operations, the dialogs, and the
// steps every command takes (the client's check, the password, the report
// of a result).
class CommandSupport : public QObject {
    Q_OBJECT

public:
    // window: the window the commands' dialogs and messages stand over.
    CommandSupport(QWidget* window, DeviceListPart& list, OperationHost& host);
    ~CommandSupport() override;

    QWidget* Window() const { return window_; }
    DeviceListPart& List() { return list_; }
    OperationHost& Host() { return host_; }
    const CommandDialogs& Dialogs() const { return dialogs_; }
    void SetDialogs(const CommandDialogs& dialogs) { dialogs_ = dialogs; }

    // The client the commands use, or why there is none (a missing secret):
    // every command then says so instead of running.
    void SetClient(std::unique_ptr<quorvel::ProtocolClient> client, const QString& whyNone);
    quorvel::ProtocolClient* Client() const { return client_.get(); }
    // True when there is a client; else says why there is none.
    bool ClientReady();

    // A search of the whole network, as the window's Search command runs it.
    void SetSearchAgain(std::function<void()> search) { searchAgain_ = std::move(search); }
    void SearchAgain() const {
        if (searchAgain_)
            searchAgain_();
    }
    // Brings the list into line with the client's device table, and with
    // the watch's devices its last searches did not hear, while it watches.
    // live: the selection stays as it is, nothing new selected.
    void RefreshDeviceList(bool live = false);

    // The watch over the fleet that every broadcast search feeds while the
    // window repeats its search; none otherwise.
    void StartWatch() { watch_.emplace(); }
    void StopWatch() { watch_.reset(); }
    bool Watching() const { return watch_.has_value(); }
    // The devices the watch knows that its last searches did not hear.
    std::vector<quorvel::WatchedDevice> UnheardDevices() const;
    // A broadcast search that ended, as the watch takes it: what changed.
    // Nothing while there is no watch, or when the search was stopped.
    std::vector<quorvel::WatchEvent> ObserveSearch(quorvel::DevResult result,
                                                   std::chrono::duration<double> duration);

    QString DeviceLabel(const quorvel::SelectedDevice& device) const;
    QString DeviceIdentity(const quorvel::SelectedDevice& device) const;
    // The password of a device that has one, asked for; nothing when the
    // operator cancelled.
    std::optional<quorvel::DevicePassword> AskPassword(const quorvel::SelectedDevice& device);
    // The firmware image to upload, chosen by the operator; false when cancelled.
    bool ChooseFirmwareFile(QString& file);
    // Shows the message for a result; false when the operation was stopped
    // (the window is closing) and the command must end without a word.
    bool Report(quorvel::Operation operation, quorvel::DevResult result);
    // A warning over the window of the command under way.
    void Warn(const QString& text);

private:
    QWidget* const window_;
    DeviceListPart& list_;
    OperationHost& host_;
    CommandDialogs dialogs_;
    std::unique_ptr<quorvel::ProtocolClient> client_;
    QString noClientReason_;
    std::function<void()> searchAgain_;
    std::optional<quorvel::FleetWatch> watch_;
    // The open dialog the upgrade asks its image file with.
    QFileDialog* filedlg_ = nullptr;
};

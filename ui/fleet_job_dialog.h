#pragma once

#include <QDialog>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "frontend/device_password.h"
#include "frontend/fleet_device.h"
#include "frontend/fleet_job.h"
#include "frontend/fleet_job_board.h"
#include "protocol/clock.h"

class FleetJobModel;
class QTimer;

namespace Ui {
class FleetJobDialog;
}

// "Upgrade N devices" or "Reboot N devices": the devices selected in the
// main window, one row each, and the job on them. The operator chooses the
// firmware version to skip, how many devices are worked on at once and the
// passwords (one for all, or each asked before anything is sent), then
// starts it. The rows show each device's state, progress, rate and outcome
// while the job runs on the window's worker; Stop resets the uploads under
// way and leaves the devices not begun untouched. At the end a summary, and
// for an upgrade the report to save (CSV, or JSON as the command line's).
// A job runs once per showing.
class FleetJobDialog : public QDialog {
    Q_OBJECT

public:
    enum class Kind { kUpgrade, kReboot };

    // The job itself: on the worker thread, for the devices, parallel at once.
    using Job =
        std::function<void(std::span<quorvel::FleetDevice> devices, std::size_t parallel,
                           const quorvel::FleetEvents& events, const std::stop_token& stop)>;
    // Runs work on the worker thread and returns once it is done, the
    // windows painting meanwhile; false when it failed (already told).
    using RunOnWorker = std::function<bool(const std::function<void(const std::stop_token&)>&)>;
    // The password of a device that has one, asked for; nothing when cancelled.
    using AskPassword =
        std::function<std::optional<quorvel::DevicePassword>(const quorvel::FleetDevice&)>;

    FleetJobDialog(Kind kind, std::vector<quorvel::FleetDevice> devices, quorvel::Clock& clock,
                   QWidget* parent = nullptr);
    ~FleetJobDialog() override;

    // The image an upgrade sends: its file's name and the body's size.
    void SetImage(const QString& fileName, std::uint64_t bodyBytes);
    void SetJob(Job job, RunOnWorker run, AskPassword askPassword);
    // The list the devices were chosen from was full: kept devices listed,
    // more answered beyond it, which no job of the window reaches. Said
    // before the job starts and after the summary.
    void SetListFull(int kept, int more);

    bool IsRunning() const { return running_; }
    bool HasRun() const { return hasRun_; }
    std::span<const quorvel::FleetDevice> Devices() const { return devices_; }
    const FleetJobModel& Rows() const { return *model_; }
    // "5 upgraded, 1 skipped, 2 failed" once the job has run, then the
    // full list's note when there is one; else empty.
    QString Summary() const;

public slots:
    // Takes the settings, has every password and runs the job.
    void Start();
    // Writes the report where the operator chooses (upgrades only).
    void SaveReport();
    // Closes the dialog, unless the job runs: only Stop ends that.
    void reject() override;

signals:
    void StopRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Gives every device its password, asking for those that need one:
    // false when one was not given (nothing is sent then).
    bool HavePasswords();
    // Copies the board into the rows.
    void ShowProgress();
    void UpdateControls();
    QString NeedsPasswordText() const;

    const std::unique_ptr<Ui::FleetJobDialog> ui_;
    const Kind kind_;
    std::vector<quorvel::FleetDevice> devices_;
    quorvel::Clock& clock_;
    FleetJobModel* const model_;
    QTimer* const refreshTimer_;
    std::unique_ptr<quorvel::FleetJobBoard> board_;
    std::uint64_t shownRevision_ = 0;
    std::uint64_t bodyBytes_ = 0;
    QString imageName_;
    QString listFull_;
    Job job_;
    RunOnWorker run_;
    AskPassword askPassword_;
    bool running_ = false;
    bool hasRun_ = false;
};

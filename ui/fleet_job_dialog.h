#pragma once

#include <QDialog>
#include <QPointer>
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
#include "protocol/protocol_client.h"

class FleetJobModel;
class QMessageBox;
class QTimer;

namespace Ui {
class FleetJobDialog;
}

// "Upgrade N devices" or "Reboot N devices": the devices selected in the
// main window, one row each, and the job on them. The operator chooses the
// firmware version to skip, how many devices are worked on at once and the
// passwords (one for all, or each asked before anything is sent), for an
// upgrade the version each device must then report, the waves and the
// failures that stop them, and whether to be asked before each wave, then
// starts it. The rows show each device's state, progress, rate and outcome,
// and a line how many have ended, while the job runs on the window's
// worker; Stop resets the uploads under way and leaves the devices not
// begun untouched. After a stop, or a run with failures, the job goes again
// to the devices not done: "Retry failed" to the failed ones, "Resume" to
// those the stop left. At the end a summary, and for an upgrade the report
// to save (CSV, or JSON as the command line's).
class FleetJobDialog : public QDialog {
    Q_OBJECT

public:
    // Runs work on the worker thread with the window's client and returns
    // once it is done, the windows painting meanwhile; false when it failed
    // (already told).
    using RunOnWorker = std::function<bool(
        const std::function<void(quorvel::ProtocolClient&, const std::stop_token&)>&)>;
    // The password of a device that has one, asked for; nothing when cancelled.
    using AskPassword =
        std::function<std::optional<quorvel::DevicePassword>(const quorvel::FleetDevice&)>;

    FleetJobDialog(quorvel::FleetJob job, quorvel::Clock& clock, QWidget* parent = nullptr);
    ~FleetJobDialog() override;

    // The image an upgrade sends: its file's name and the body's size.
    void SetImage(const QString& fileName, std::uint64_t bodyBytes);
    void SetRunner(RunOnWorker run, AskPassword askPassword);
    // The list the devices were chosen from was full: kept devices listed,
    // more answered beyond it, which no job of the window reaches. Said
    // before the job starts and after the summary.
    void SetListFull(int kept, int more);
    // What a rollout takes besides the settings the dialog shows: how often
    // the devices being verified are looked for, the pause between waves.
    void SetRolloutBase(quorvel::FleetRollout base);

    bool IsRunning() const { return running_; }
    // A run was tried, whether it ended or failed.
    bool HasRun() const { return hasRun_; }
    const quorvel::FleetJob& Job() const { return job_; }
    std::span<const quorvel::FleetDevice> Devices() const { return job_.Devices(); }
    const FleetJobModel& Rows() const { return *model_; }
    // "5 upgraded, 1 skipped, 2 failed" once the job has run, then the
    // full list's note when there is one; else empty.
    QString Summary() const;
    // "12 of 60 ended, 2 failed": how far the job is, once it has started.
    QString Progress() const;

public slots:
    // Takes the settings, has every password and runs the job on every device.
    void Start();
    // Runs the job again on the devices that failed.
    void RetryFailed();
    // Runs the job again on the devices a stop left undone.
    void Resume();
    // Writes the report where the operator chooses (upgrades only).
    void SaveReport();
    // Closes the dialog, unless the job runs: then it asks the job to stop,
    // as Stop does (Esc comes here).
    void reject() override;

signals:
    void StopRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Stop: the job under way stops at the next safe point.
    void AskStop();
    // Has the passwords of the pass's devices and runs it.
    void RunPass(quorvel::FleetPass pass);
    // Gives every device of the pass its password, asking for those that
    // need one: false when one was not given (nothing is sent then).
    bool HavePasswords(quorvel::FleetPass pass);
    // Copies the board into the rows and the count.
    void ShowProgress();
    void UpdateControls();
    // As large as the rows and columns ask, within the screen it is on.
    void FitToScreen();
    QString NeedsPasswordText() const;
    // The rollout the settings make, or why they make none (said next to
    // them, and Start waits).
    std::optional<quorvel::FleetRollout> RolloutOfSettings(QString& problem) const;
    // The version the upgrade skips: the one to skip, else the one expected.
    std::string VersionToSkip() const;
    // Before Start: the rows the settings would skip, and each row's wave.
    void ShowPlan();
    // The wave each member of a run of the rollout goes in, for the rows.
    void PlanWaves(std::span<const std::size_t> members);
    void LoadSettings();
    void SaveSettings() const;
    // On the job's thread: asks the operator on the dialog's and waits for
    // the answer, or for stop.
    bool AskBeforeWave(const quorvel::FleetWaveEnd& end, const std::stop_token& stop);
    // The question itself; true: start the next wave.
    bool AskWaveQuestion(const quorvel::FleetWaveEnd& end);

    const std::unique_ptr<Ui::FleetJobDialog> ui_;
    quorvel::FleetJob job_;
    quorvel::Clock& clock_;
    FleetJobModel* const model_;
    QTimer* const refreshTimer_;
    std::unique_ptr<quorvel::FleetJobBoard> board_;
    std::uint64_t shownRevision_ = 0;
    std::uint64_t bodyBytes_ = 0;
    QString imageName_;
    QString listFull_;
    RunOnWorker run_;
    AskPassword askPassword_;
    bool running_ = false;
    bool hasRun_ = false;
    bool fitted_ = false;
    quorvel::FleetRollout rolloutBase_;
    // The rollout of the run under way and the ones after it.
    quorvel::FleetRollout rollout_;
    // The question before a wave while it is up.
    QPointer<QMessageBox> waveQuestion_;
};

/*
 * Runs a fleet upgrade or reboot from a dialog. The constructor lays out the settings and the
 * device table. ShowPlan previews which rows would be skipped, refused or put in which wave.
 * Start, RetryFailed and Resume all go through RunPass, which gathers passwords, creates or
 * restarts the FleetJobBoard, and hands the job to the worker through run_. It returns only when
 * the job ends, while a timer copies the board into the model. The running_ and hasRun_ flags are
 * the state every slot checks: Start works once, retries and resume work only after a run, and
 * closing is refused while running. Before a wave, the job's thread asks the operator on the
 * dialog's thread through a shared WaveAnswer and waits for the answer or for stop.
 */
#include "ui/fleet_job_dialog.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QShowEvent>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "frontend/fleet_device.h"
#include "frontend/operator_messages.h"
#include "frontend/translation.h"
#include "ui/application_title.h"
#include "ui/center_over_main_form.h"
#include "ui/dialog_seam.h"
#include "ui/fleet_job_model.h"
#include "ui/form_looks.h"
#include "ui/message_box.h"
#include "ui/progress_bar_delegate.h"
#include "ui_fleet_job_dialog.h"

using quorvel::FleetDevice;

namespace {

// How often the rows follow the job: often enough to look live, seldom
// enough that 64 uploads cost the window nothing.
constexpr int kRefreshMs = 100;

// hardware_concurrency may report 0 when it is unknown, which the clamp raises to 1; a 32-thread
// machine gets 16.
int DefaultParallel() {
    return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 16);
}

// Indexes of settingsLayout rows that the code shows or hides. The password row shows only when a
// device has a password, the error row only while the rollout settings are wrong, and the others
// listed here only for an upgrade.
constexpr int kImageRow = 0;
constexpr int kSkipRow = 1;
constexpr int kPasswordRow = 3;
constexpr int kVerifyRow = 4;
constexpr int kWavesRow = 5;
constexpr int kRolloutErrorRow = 6;

// Where the rollout's settings are kept between runs of the window.
const QString kVerifySecondsKey = QStringLiteral("fleetUpgrade/verifySeconds");
const QString kWavesKey = QStringLiteral("fleetUpgrade/waves");
const QString kMaxFailuresKey = QStringLiteral("fleetUpgrade/maxFailures");
const QString kAskBeforeWaveKey = QStringLiteral("fleetUpgrade/askBeforeWave");

// The answer to the question before a wave, between the job's thread, which
// waits for it, and the dialog's, which asks.
struct WaveAnswer {
    // Guards start and abandoned; the job's thread holds it while waiting, and the queued question
    // takes it around each read and write.
    std::mutex mutex;
    // The _any variant is needed because only it can wait with a std::stop_token, so a stop wakes
    // the job's thread even when no answer comes.
    std::condition_variable_any given;
    // Empty until the operator answers; the wait's predicate is that it holds a value.
    std::optional<bool> start;
    bool abandoned = false;  // the job stopped waiting
};

}  // namespace

// The job is moved in and owned by the dialog, while clock_ is only referenced and must outlive
// it. model_ and refreshTimer_ have the dialog as parent, so Qt deletes them.
FleetJobDialog::FleetJobDialog(quorvel::FleetJob job, quorvel::Clock& clock, QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::FleetJobDialog>()),
      job_(std::move(job)),
      clock_(clock),
      model_(new FleetJobModel(this)),
      refreshTimer_(new QTimer(this)) {
    ui_->setupUi(this);
    setFont(FormFont());
    const bool upgrade = job_.IsUpgrade();
    setObjectName(upgrade ? QStringLiteral("fleetUpgradeDialog")
                          : QStringLiteral("fleetRebootDialog"));
    const auto devices = job_.Devices();
    const int count = static_cast<int>(devices.size());
    setWindowTitle(upgrade ? tr("Upgrade %1 devices").arg(count)
                           : tr("Reboot %1 devices").arg(count));
    // A reboot has no image, skip version, verification or waves, so those rows stay hidden; the
    // error row waits for ShowPlan to find a problem.
    ui_->settingsLayout->setRowVisible(kImageRow, upgrade);
    ui_->settingsLayout->setRowVisible(kSkipRow, upgrade);
    ui_->settingsLayout->setRowVisible(kVerifyRow, upgrade);
    ui_->settingsLayout->setRowVisible(kWavesRow, upgrade);
    ui_->settingsLayout->setRowVisible(kRolloutErrorRow, false);
    ui_->rolloutError->setStyleSheet(QStringLiteral("color: darkred"));
    ui_->verifySpin->setValue(quorvel::kVerifySeconds);
    // Saved settings are read only for an upgrade, after the defaults, so a saved value replaces a
    // default.
    if (upgrade)
        LoadSettings();
    if (!upgrade)
        ui_->parallelCaption->setText(tr("&Parallel commands:"));
    ui_->parallelSpin->setValue(DefaultParallel());
    // A version is at most seven characters.
    const int versionWidth =
        ui_->skipEdit->fontMetrics().horizontalAdvance(QStringLiteral("MMMMMMMMMMMM")) + 12;
    ui_->skipEdit->setMaximumWidth(versionWidth);
    ui_->expectEdit->setMaximumWidth(versionWidth);
    ui_->failuresEdit->setMaximumWidth(
        ui_->failuresEdit->fontMetrics().horizontalAdvance(QStringLiteral("0000%")) + 16);
    ui_->wavesEdit->setMinimumWidth(
        ui_->wavesEdit->fontMetrics().horizontalAdvance(QStringLiteral("1,10%,25%,50%,100%")) + 16);
    // When no device has a password set, the password row stays hidden.
    const bool anyPassword =
        std::ranges::any_of(devices, [](const FleetDevice& d) { return d.passwordSet; });
    ui_->settingsLayout->setRowVisible(kPasswordRow, anyPassword);
    connect(ui_->oneForAllRadio, &QRadioButton::toggled, this, &FleetJobDialog::UpdateControls);
    // Any edit that changes the plan redraws the preview rows and re-enables Start only while the
    // settings parse.
    for (QLineEdit* edit : {ui_->skipEdit, ui_->expectEdit, ui_->wavesEdit, ui_->failuresEdit})
        connect(edit, &QLineEdit::textChanged, this, [this] {
            ShowPlan();
            UpdateControls();
        });
    // Text alone, never through Qt's own password masking choices.
    ui_->passwordEdit->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));

    model_->SetDevices(devices);
    for (int row = 0; row < count; ++row) {
        const FleetDevice& device = devices[static_cast<std::size_t>(row)];
        // An upgrade refuses a device whose address another shares, and its row says why before
        // anything runs.
        if (upgrade && quorvel::SharesAddress(device))
            model_->SetWaitingText(row, QString::fromStdString(quorvel::SharedAddressRefusal(
                                            device.ip, device.sharers)));
    }
    QTableView* table = ui_->deviceTable;
    table->setModel(model_);
    table->setItemDelegateForColumn(FleetJobModel::kProgress,
                                    new ProgressBarDelegate(FleetJobModel::kPercentRole, this));
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
    QHeaderView* header = table->horizontalHeader();
    header->setStretchLastSection(true);
    table->resizeColumnsToContents();
    // Wide enough for every state a device passes through, in any language.
    int stateWidth = header->sectionSize(FleetJobModel::kState);
    using State = quorvel::FleetJobBoard::State;
    // Each state's text is measured so the column never truncates when the job moves a row to a
    // longer state; the 24 leaves room for padding.
    for (const State state : {State::kWaiting, State::kRunning, State::kVerifying, State::kDone,
                              State::kSkipped, State::kFailed, State::kStopped, State::kLeftOut})
        stateWidth =
            std::max(stateWidth,
                     table->fontMetrics().horizontalAdvance(FleetJobModel::StateText(state)) + 24);
    header->resizeSection(FleetJobModel::kState, stateWidth);
    header->resizeSection(FleetJobModel::kProgress, 110);
    header->resizeSection(
        FleetJobModel::kRate,
        table->fontMetrics().horizontalAdvance(QStringLiteral("000.0 MB/s")) + 12);
    // Room for the usual outcomes whole.
    header->resizeSection(
        FleetJobModel::kOutcome,
        std::max(
            header->sectionSize(FleetJobModel::kOutcome),
            table->fontMetrics().horizontalAdvance(QString::fromStdString(
                quorvel::ResultMessage(quorvel::Operation::kUpgrade, quorvel::DEV_TRANSFER_ERROR)
                    .text)) +
                16));
    // As wide as its header or three digits, whichever is more; the column stays hidden until
    // ShowPlan finds waves.
    header->resizeSection(
        FleetJobModel::kWave,
        std::max(table->fontMetrics().horizontalAdvance(
                     model_->headerData(FleetJobModel::kWave, Qt::Horizontal, Qt::DisplayRole)
                         .toString()) +
                     16,
                 table->fontMetrics().horizontalAdvance(QStringLiteral("000")) + 12));
    table->setColumnHidden(FleetJobModel::kWave, true);
    // Progress and rate belong to uploads, so a reboot hides them.
    table->setColumnHidden(FleetJobModel::kProgress, !upgrade);
    table->setColumnHidden(FleetJobModel::kRate, !upgrade);
    ui_->saveReportButton->setVisible(upgrade);

    // The timer runs only during a run; RunPass starts it and stops it.
    refreshTimer_->setInterval(kRefreshMs);
    connect(refreshTimer_, &QTimer::timeout, this, &FleetJobDialog::ShowProgress);
    connect(ui_->startButton, &QPushButton::clicked, this, &FleetJobDialog::Start);
    connect(ui_->retryButton, &QPushButton::clicked, this, &FleetJobDialog::RetryFailed);
    connect(ui_->resumeButton, &QPushButton::clicked, this, &FleetJobDialog::Resume);
    connect(ui_->stopButton, &QPushButton::clicked, this, &FleetJobDialog::AskStop);
    connect(ui_->closeButton, &QPushButton::clicked, this, &FleetJobDialog::reject);
    connect(ui_->saveReportButton, &QPushButton::clicked, this, &FleetJobDialog::SaveReport);
    ShowPlan();
    UpdateControls();
}

FleetJobDialog::~FleetJobDialog() = default;

void FleetJobDialog::SetImage(const QString& fileName, std::uint64_t bodyBytes) {
    imageName_ = fileName;
    // Handed to the model on each refresh of an upgrade.
    bodyBytes_ = bodyBytes;
    ui_->imageLabel->setText(
        tr("%1 (%2 bytes)").arg(fileName, QLocale().toString(static_cast<qulonglong>(bodyBytes))));
}

// Without a runner RunPass does nothing; without askPassword, asking each device's password counts
// as cancelled.
void FleetJobDialog::SetRunner(RunOnWorker run, AskPassword askPassword) {
    run_ = std::move(run);
    askPassword_ = std::move(askPassword);
}

// The note takes the summary line only before any run; afterwards Summary appends it to the job's
// own summary.
void FleetJobDialog::SetListFull(int kept, int more) {
    listFull_ = QString::fromStdString(quorvel::ListFullMessage(kept, more));
    if (!hasRun_ && !running_)
        ui_->summaryLabel->setText(listFull_);
}

void FleetJobDialog::SetRolloutBase(quorvel::FleetRollout base) {
    rolloutBase_ = std::move(base);
}

// Empty until a run was tried; with a full list, the job's summary and the note are joined as
// "<summary>. <note>".
QString FleetJobDialog::Summary() const {
    if (!hasRun_)
        return {};
    const QString summary = QString::fromStdString(job_.Summary());
    return listFull_.isEmpty() ? summary : tr("%1. %2").arg(summary, listFull_);
}

// Empty until the first run creates the board.
QString FleetJobDialog::Progress() const {
    return board_ ? QString::fromStdString(quorvel::FleetJobBoard::ProgressText(
                        board_->Rows(), rollout_.Verifies() || rollout_.InWaves()))
                  : QString();
}

// Works only once per dialog; later runs go through RetryFailed and Resume. Settings that do not
// parse leave Start doing nothing, and UpdateControls keeps the button disabled then.
void FleetJobDialog::Start() {
    if (running_ || hasRun_)
        return;
    if (job_.IsUpgrade()) {
        QString problem;
        const auto rollout = RolloutOfSettings(problem);
        if (!rollout)
            return;
        rollout_ = *rollout;
        job_.Skip(VersionToSkip());
        // Settings are saved before the run, so they are kept even if the run fails.
        SaveSettings();
    } else {
        // A reboot never skips by version.
        job_.Skip({});
    }
    RunPass(quorvel::FleetPass::kAll);
}

// With the skip box empty and the expect box at 2.4, the job skips 2.4: the expected version also
// serves as the one to skip.
std::string FleetJobDialog::VersionToSkip() const {
    const QString skip = ui_->skipEdit->text().trimmed();
    return (skip.isEmpty() ? ui_->expectEdit->text().trimmed() : skip).toStdString();
}

std::optional<quorvel::FleetRollout> FleetJobDialog::RolloutOfSettings(QString& problem) const {
    // Starts from the base, so whatever SetRolloutBase gave survives; empty wave or failure boxes
    // leave the base's values.
    quorvel::FleetRollout rollout = rolloutBase_;
    rollout.expectVersion = ui_->expectEdit->text().trimmed().toStdString();
    rollout.verifySeconds = ui_->verifySpin->value();
    const QString waves = ui_->wavesEdit->text().trimmed();
    if (!waves.isEmpty()) {
        const auto parsed = quorvel::ParseFleetWaves(waves.toStdString());
        // problem is written only on a parse failure; callers pass it in empty, and an empty one
        // means the settings are usable.
        if (!parsed) {
            problem =
                tr("Waves: give counts or percentages from 1 to 100%, each more than the "
                   "one before, between commas (1,10%,100%)");
            return std::nullopt;
        }
        rollout.waves = *parsed;
    }
    const QString failures = ui_->failuresEdit->text().trimmed();
    if (!failures.isEmpty()) {
        const auto parsed = quorvel::ParseFleetShare(failures.toStdString());
        if (!parsed) {
            problem = tr("Stop when failures pass: give a count or a percentage (3 or 25%)");
            return std::nullopt;
        }
        rollout.maxFailures = *parsed;
    }
    return rollout;
}

// Only a preview that changes nothing in the job; once a run starts, the board's rows replace it.
void FleetJobDialog::ShowPlan() {
    if (!job_.IsUpgrade() || running_ || hasRun_)
        return;
    QString problem;
    const auto rollout = RolloutOfSettings(problem);
    ui_->rolloutError->setText(problem);
    ui_->settingsLayout->setRowVisible(kRolloutErrorRow, !problem.isEmpty());
    ui_->deviceTable->setColumnHidden(FleetJobModel::kWave, !rollout || !rollout->InWaves());
    // The devices as the job will take them, on copies of what decides it.
    std::vector<FleetDevice> plan(job_.Devices().size());
    // Only the fields that decide skipping, sharing and going are copied, so SkipVersion marks the
    // copies and not the job's devices.
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const FleetDevice& device = job_.Devices()[i];
        plan[i].mac = device.mac;
        plan[i].ip = device.ip;
        plan[i].version = device.version;
        plan[i].found = device.found;
        plan[i].sharers = device.sharers;
    }
    // The same choice of version Start makes, so the preview matches the run.
    const std::string skip = VersionToSkip();
    if (!skip.empty())
        quorvel::SkipVersion(plan, skip);
    std::vector<quorvel::FleetJobBoard::Row> rows(plan.size());
    std::vector<std::size_t> going;
    // The order of tests matters. A skipped device shows as skipped even if its address is shared.
    // A sharing device keeps the default state with its refusal. Only devices that go to the
    // device take a wave.
    for (std::size_t i = 0; i < plan.size(); ++i) {
        if (plan[i].skipped) {
            rows[i].state = quorvel::FleetJobBoard::State::kSkipped;
            rows[i].message = quorvel::FleetUpgradeMessage(plan[i]);
        } else if (quorvel::SharesAddress(plan[i])) {
            rows[i].message = quorvel::SharedAddressRefusal(plan[i].ip, plan[i].sharers);
        } else if (quorvel::GoesToDevice(plan[i])) {
            going.push_back(i);
        }
    }
    if (rollout && rollout->InWaves()) {
        // Waves are numbered over the going devices only, in their order; a 0 means the wave list
        // does not reach that device, so its row shows as left out.
        const auto waves = quorvel::FleetWaveNumbers(rollout->waves, going.size());
        for (std::size_t k = 0; k < going.size(); ++k) {
            quorvel::FleetJobBoard::Row& row = rows[going[k]];
            row.wave = waves[k];
            if (waves[k] == 0) {
                row.state = quorvel::FleetJobBoard::State::kLeftOut;
                row.message = quorvel::FleetNoWaveReason();
            }
        }
    }
    // No body size is given, since the preview has no progress to show.
    model_->Refresh(rows, 0, clock_.NowMs());
}

// Called only for an upgrade. Devices outside the pass, or not going to a device, keep wave 0;
// without waves every row keeps 0.
void FleetJobDialog::PlanWaves(std::span<const std::size_t> members) {
    std::vector<int> planned(job_.Devices().size(), 0);
    if (rollout_.InWaves()) {
        std::vector<std::size_t> going;
        for (const std::size_t i : members) {
            if (quorvel::GoesToDevice(job_.Devices()[i]))
                going.push_back(i);
        }
        const auto waves = quorvel::FleetWaveNumbers(rollout_.waves, going.size());
        for (std::size_t k = 0; k < going.size(); ++k)
            planned[going[k]] = waves[k];
    }
    model_->SetPlannedWaves(std::move(planned));
}

void FleetJobDialog::LoadSettings() {
    // Defaults are the built-in verify seconds, empty waves and failures, and no question before a
    // wave.
    const QSettings settings;
    ui_->verifySpin->setValue(settings.value(kVerifySecondsKey, quorvel::kVerifySeconds).toInt());
    ui_->wavesEdit->setText(settings.value(kWavesKey).toString());
    ui_->failuresEdit->setText(settings.value(kMaxFailuresKey).toString());
    ui_->askWaveCheck->setChecked(settings.value(kAskBeforeWaveKey, false).toBool());
}

void FleetJobDialog::SaveSettings() const {
    QSettings settings;
    settings.setValue(kVerifySecondsKey, ui_->verifySpin->value());
    settings.setValue(kWavesKey, ui_->wavesEdit->text().trimmed());
    settings.setValue(kMaxFailuresKey, ui_->failuresEdit->text().trimmed());
    settings.setValue(kAskBeforeWaveKey, ui_->askWaveCheck->isChecked());
}

// Runs on the job's thread, and its result decides whether the next wave starts; a stop makes it
// false.
bool FleetJobDialog::AskBeforeWave(const quorvel::FleetWaveEnd& end, const std::stop_token& stop) {
    // A runner that works on the dialog's own thread: asked at once.
    if (QThread::currentThread() == thread())
        return AskWaveQuestion(end) && !stop.stop_requested();
    // Shared, so the queued question still has an answer to write into after this function has
    // returned on a stop.
    const auto answer = std::make_shared<WaveAnswer>();
    QMetaObject::invokeMethod(
        this,
        [this, answer, end] {
            {
                const std::lock_guard lock(answer->mutex);
                // Once the job has stopped waiting, the question is never shown.
                if (answer->abandoned)
                    return;
            }
            const bool start = AskWaveQuestion(end);
            {
                const std::lock_guard lock(answer->mutex);
                answer->start = start;
            }
            answer->given.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(answer->mutex);
    // Wakes when an answer is set or the stop token is triggered; it returns false only when
    // stopped with no answer yet.
    if (answer->given.wait(lock, stop, [&] { return answer->start.has_value(); }))
        return *answer->start && !stop.stop_requested();
    // Stopped while asked: the question goes, unanswered.
    answer->abandoned = true;
    lock.unlock();
    // The question may already be up, so a queued call closes it with No; if it is not up yet,
    // abandoned keeps it from appearing.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // waveQuestion_ is a QPointer, null once the box is gone, so a late call does nothing.
            if (waveQuestion_)
                waveQuestion_->done(QMessageBox::No);
        },
        Qt::QueuedConnection);
    return false;
}

bool FleetJobDialog::AskWaveQuestion(const quorvel::FleetWaveEnd& end) {
    // The rows as the wave left them, behind the question.
    ShowProgress();
    const QString done =
        rollout_.Verifies()
            ? tr("Wave %1 verified: %2 of %3").arg(end.wave).arg(end.done).arg(end.devices)
            : tr("Wave %1 upgraded: %2 of %3").arg(end.wave).arg(end.done).arg(end.devices);
    const QString failed = end.failed > 0 ? tr(", %1 failed").arg(end.failed) : QString();
    const QString next =
        end.nextDevices == 1
            ? tr("Start wave %1 (1 device)?").arg(end.wave + 1)
            : tr("Start wave %1 (%2 devices)?").arg(end.wave + 1).arg(end.nextDevices);
    // E.g. wave 2 verified 8 of 10 with 2 failed and 20 next gives "Wave 2 verified: 8 of 10, 2
    // failed. Start wave 3 (20 devices)?".
    QMessageBox box(QMessageBox::Question, ApplicationTitle(),
                    tr("%1%2. %3").arg(done, failed, next), QMessageBox::Yes | QMessageBox::No,
                    this);
    box.setObjectName(QStringLiteral("waveQuestion"));
    // After failures, Return keeps the rollout from going on.
    box.setDefaultButton(end.failed > 0 ? QMessageBox::No : QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
    // Kept so AskBeforeWave can close the box when the job is stopped while it is up.
    waveQuestion_ = &box;
    ExecDialog(box);
    waveQuestion_ = nullptr;
    // Anything but a click on Yes is false, including a box closed with no button clicked.
    return box.clickedButton() != nullptr &&
           box.standardButton(box.clickedButton()) == QMessageBox::Yes;
}

void FleetJobDialog::RetryFailed() {
    // Only after a run that is not still going; RunPass itself does nothing when no device failed.
    if (!running_ && hasRun_)
        RunPass(quorvel::FleetPass::kFailed);
}

void FleetJobDialog::Resume() {
    if (!running_ && hasRun_)
        RunPass(quorvel::FleetPass::kStopped);
}

void FleetJobDialog::RunPass(quorvel::FleetPass pass) {
    const std::vector<std::size_t> members = job_.Members(pass);
    // Nothing changes unless a runner is set, the pass has members and every needed password is
    // had.
    if (!run_ || members.empty() || !HavePasswords(pass))
        return;
    running_ = true;
    UpdateControls();
    ui_->summaryLabel->setText(job_.IsUpgrade() ? tr("Upgrading...") : tr("Rebooting..."));
    // The board is made on the first pass and restarted with the pass's members on later ones.
    if (board_)
        board_->Restart(members);
    else
        board_ = std::make_unique<quorvel::FleetJobBoard>(
            job_.Devices(), clock_,
            [this](const FleetDevice& device) { return job_.Message(device); });
    shownRevision_ = 0;
    if (job_.IsUpgrade())
        PlanWaves(members);
    refreshTimer_->start();
    ui_->stopButton->setFocus();
    const auto parallel = static_cast<std::size_t>(ui_->parallelSpin->value());
    const bool ask = ui_->askWaveCheck->isChecked();
    // Blocks until the worker's run ends while the windows keep painting. running_ keeps Start,
    // Retry and Resume from changing rollout_ or board_ meanwhile.
    const bool ran = run_(
        [this, parallel, pass, ask](quorvel::ProtocolClient& client, const std::stop_token& stop) {
            if (job_.IsUpgrade()) {
                // A copy of the rollout, with the question hook only when the operator asked for
                // it; the hook carries this run's stop token, so a stop ends the wait.
                quorvel::FleetRollout rollout = rollout_;
                if (ask)
                    rollout.beforeWave = [this, stop](const quorvel::FleetWaveEnd& end) {
                        return AskBeforeWave(end, stop);
                    };
                job_.SetRollout(std::move(rollout));
            }
            job_.Run(client, parallel, board_->Events(), stop, pass);
        });
    // After run_ returns the job is over whatever the outcome, so the timer stops and one last
    // refresh shows the final rows.
    refreshTimer_->stop();
    running_ = false;
    hasRun_ = true;
    ShowProgress();
    // The passwords were for this run only.
    job_.ForgetPasswords();
    ui_->passwordEdit->clear();
    ui_->summaryLabel->setText(ran ? Summary() : tr("The job ended unexpectedly."));
    // Every outcome whole, scrolled to if the dialog is narrower.
    ui_->deviceTable->resizeColumnToContents(FleetJobModel::kOutcome);
    UpdateControls();
    ui_->closeButton->setDefault(true);
    ui_->closeButton->setFocus();
}

bool FleetJobDialog::HavePasswords(quorvel::FleetPass pass) {
    // The typed text passes through a byte buffer that is zeroed as soon as the password object is
    // built from it.
    QByteArray utf8 = ui_->passwordEdit->text().toUtf8();
    const quorvel::DevicePassword typed(std::string(utf8.constData(), utf8.size()));
    utf8.fill('\0');
    const bool oneForAll = ui_->oneForAllRadio->isChecked();
    // A typed password is given to all only in one-for-all mode with text typed; otherwise no
    // shared password is offered.
    const quorvel::FleetPasswords sources{
        .map = nullptr, .forAll = oneForAll && !typed.Text().empty() ? &typed : nullptr};
    const std::vector<std::size_t> unknown = job_.AssignPasswords(sources, pass);
    if (unknown.empty())
        return true;
    if (oneForAll) {
        ShowMessage(this, NeedsPasswordText(), quorvel::MessageKind::kWarning);
        ui_->passwordEdit->setFocus();
        return false;
    }
    // Asked one by one; a cancel drops every password already assigned, so the pass does not run
    // on some devices and not others.
    for (const std::size_t i : unknown) {
        auto given = askPassword_ ? askPassword_(job_.Devices()[i]) : std::nullopt;
        if (!given) {
            job_.ForgetPasswords();
            return false;
        }
        job_.SetPassword(i, std::move(*given));
    }
    return true;
}

QString FleetJobDialog::NeedsPasswordText() const {
    return tr("Type the password of the devices that have one, or choose to be asked for each.");
}

void FleetJobDialog::ShowProgress() {
    if (!board_)
        return;
    const std::uint64_t revision = board_->Revision();
    // The rate moves with the clock even when nothing was posted.
    if (revision == shownRevision_ && !running_)
        return;
    shownRevision_ = revision;
    const auto rows = board_->Rows();
    // An upgrade's rows get the body size; a reboot passes 0.
    model_->Refresh(rows, job_.IsUpgrade() ? bodyBytes_ : 0, clock_.NowMs());
    ui_->progressLabel->setText(QString::fromStdString(
        quorvel::FleetJobBoard::ProgressText(rows, rollout_.Verifies() || rollout_.InWaves())));
}

void FleetJobDialog::UpdateControls() {
    // ready means before any run; retry and resume mean after one, with failed or stopped devices
    // left.
    const bool ready = !running_ && !hasRun_;
    const bool retry = !running_ && hasRun_ && !job_.Members(quorvel::FleetPass::kFailed).empty();
    const bool resume = !running_ && hasRun_ && !job_.Members(quorvel::FleetPass::kStopped).empty();
    // Passwords are had again for a run that goes again.
    const bool passwords = ready || retry || resume;
    ui_->skipEdit->setEnabled(ready);
    ui_->expectEdit->setEnabled(ready);
    // Verification needs a version to check, and the failure limit and the question need waves.
    ui_->verifySpin->setEnabled(ready && !ui_->expectEdit->text().trimmed().isEmpty());
    ui_->wavesEdit->setEnabled(ready);
    const bool inWaves = !ui_->wavesEdit->text().trimmed().isEmpty();
    ui_->failuresEdit->setEnabled(ready && inWaves);
    ui_->askWaveCheck->setEnabled(ready && inWaves);
    QString problem;
    // A reboot has no rollout to parse.
    const bool settingsTaken = !job_.IsUpgrade() || RolloutOfSettings(problem).has_value();
    ui_->parallelSpin->setEnabled(passwords);
    ui_->oneForAllRadio->setEnabled(passwords);
    ui_->askEachRadio->setEnabled(passwords);
    ui_->passwordEdit->setEnabled(passwords && ui_->oneForAllRadio->isChecked());
    ui_->startButton->setEnabled(ready && settingsTaken);
    ui_->startButton->setVisible(!hasRun_);
    ui_->retryButton->setEnabled(retry);
    ui_->retryButton->setVisible(hasRun_);
    ui_->resumeButton->setEnabled(resume);
    ui_->resumeButton->setVisible(hasRun_);
    ui_->stopButton->setEnabled(running_);
    ui_->closeButton->setEnabled(!running_);
    ui_->saveReportButton->setEnabled(hasRun_ && !running_);
}

void FleetJobDialog::FitToScreen() {
    // The parent's screen is preferred, so the dialog sizes for the screen of the main window it
    // is centred over.
    QScreen* const on = parentWidget() ? parentWidget()->screen() : screen();
    if (on == nullptr)
        return;
    const QRect available = on->availableGeometry();
    QTableView* table = ui_->deviceTable;
    const int frame = 2 * table->frameWidth();
    // At least one row, so an empty list still leaves room for one.
    const int rows = std::max(model_->rowCount(), 1);
    const int tableWidth = table->horizontalHeader()->length() + frame +
                           table->verticalScrollBar()->sizeHint().width();
    const int tableHeight = table->horizontalHeader()->sizeHint().height() +
                            rows * table->verticalHeader()->defaultSectionSize() + frame;
    // What the settings, the count, the summary and the buttons take besides.
    const QSize around = sizeHint() - table->sizeHint();
    // The window manager's frame around it, and a margin, stay on the screen.
    const int widest = available.width() * 19 / 20 - 16;
    const int tallest = available.height() * 9 / 10 - 48;
    const QSize least = minimumSizeHint();
    // Each lower bound is cut down to the upper one, since std::clamp needs low not above high; on
    // a tiny screen, the screen wins over the minimum size.
    resize(std::clamp(tableWidth + around.width(), std::min(least.width(), widest), widest),
           std::clamp(tableHeight + around.height(), std::min(least.height(), tallest), tallest));
}

void FleetJobDialog::SaveReport() {
    if (!hasRun_ || running_)
        return;
    QFileDialog files(this, tr("Save report"));
    files.setObjectName(QStringLiteral("reportDialog"));
    files.setAcceptMode(QFileDialog::AcceptSave);
    const QString csvFilter = tr("CSV files (*.csv)");
    const QString jsonFilter = tr("JSON files (*.json)");
    files.setNameFilters({csvFilter, jsonFilter});
    files.setDefaultSuffix(QStringLiteral("csv"));
    // The suffix follows the chosen filter, so a bare name gets .json under the JSON filter.
    connect(&files, &QFileDialog::filterSelected, &files, [&](const QString& filter) {
        files.setDefaultSuffix(filter == jsonFilter ? QStringLiteral("json")
                                                    : QStringLiteral("csv"));
    });
    if (ExecDialog(files) != QDialog::Accepted || files.selectedFiles().isEmpty())
        return;
    const QString path = files.selectedFiles().constFirst();
    // An explicit .json or .csv extension wins; only a name with neither falls back to the chosen
    // filter.
    const bool json = path.endsWith(QStringLiteral(".json"), Qt::CaseInsensitive) ||
                      (!path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive) &&
                       files.selectedNameFilter() == jsonFilter);
    // The JSON report gets a trailing newline here; the CSV is written as returned.
    const std::string report = json ? job_.ReportJson() + '\n' : job_.ReportCsv();
    // QSaveFile writes to a temporary and replaces the target only on commit, so a failed or short
    // write leaves any earlier file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(report.data(), static_cast<qint64>(report.size())) !=
            static_cast<qint64>(report.size()) ||
        !file.commit()) {
        ShowMessage(this, tr("Cannot write %1: %2").arg(path, file.errorString()),
                    quorvel::MessageKind::kWarning);
        return;
    }
    ui_->summaryLabel->setText(tr("%1. Report saved to %2").arg(Summary(), path));
}

void FleetJobDialog::showEvent(QShowEvent* event) {
    // Fitted on the first show only, so a size the operator changed is kept when it is shown
    // again.
    if (!fitted_) {
        fitted_ = true;
        FitToScreen();
    }
    QDialog::showEvent(event);
    // Spontaneous shows come from the window system, such as a restore; only the application's own
    // show recentres the dialog.
    if (!event->spontaneous())
        CenterOverMainForm(this);
}

void FleetJobDialog::AskStop() {
    // The disabled button also marks a stop already asked, so repeated Stop clicks or Esc presses
    // emit once.
    if (!running_ || !ui_->stopButton->isEnabled())
        return;
    ui_->stopButton->setEnabled(false);
    ui_->summaryLabel->setText(tr("Stopping..."));
    emit StopRequested();
}

void FleetJobDialog::reject() {
    // A running job is never left behind: Esc asks it to stop, as Stop does.
    if (running_) {
        AskStop();
        return;
    }
    QDialog::reject();
}

void FleetJobDialog::closeEvent(QCloseEvent* event) {
    if (running_) {
        // The title bar's close is refused while running; Esc goes through reject, which asks for
        // a stop instead.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// The upgrade dialog's rollout: the version each device must come back with,
// waves, the failure limit and the question before each wave, against a
// simulated fleet whose devices restart after taking an image.

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <optional>
#include <thread>

#include "file_dialog_answers.h"
#include "firmware/image_files.h"
#include "fleet_job_dialog_driving.h"
#include "fleet_window.h"
#include "qt_test_registry.h"
#include "support/scratch_dir.h"
#include "ui/fleet_job_dialog.h"
#include "ui/fleet_job_model.h"

using namespace quorvel::test;
using quorvel::DeviceConfig;
using State = quorvel::FleetJobBoard::State;

namespace {

// Four devices, numbered 1 to 4. The tests read dialog row i as the i-th device, so the last
// device, the one StartFleet may give another firmware, is row 3.
constexpr std::uint8_t kFleetSize = 4;
// Each device's restart delay after an upload. It must stay well inside the verify window that
// SetRollout gives.
constexpr std::uint32_t kRestartMs = 300;

// Devices that restart after an image and come back running 2.3.0; the
// first falls back to the version it had when told to.
std::vector<DeviceConfig> Fleet(bool firstFallsBack) {
    std::vector<DeviceConfig> devices;
    for (std::uint8_t number = 1; number <= kFleetSize; ++number) {
        devices.push_back(NumberedDevice(number));
        // Every device restarts after it takes an image. What it then reports comes from the
        // simulator's firmwareAfterUpload, unless it falls back.
        devices.back().faults.restartAfterUploadMs = kRestartMs;
    }
    // Only device number 1 (row 0) can fall back. The fallback test expects it alone to fail, in
    // wave 1.
    devices[0].faults.fallbackAfterUpload = firstFallsBack;
    return devices;
}

// Looks for the devices being verified with hardly a pause between looks.
quorvel::FleetRollout QuickLooks() {
    quorvel::FleetRollout base;
    // The other rollout fields keep their defaults. Only the pause between looks is shortened, so
    // verification ends soon after the restart.
    base.lookPeriod = std::chrono::milliseconds(20);
    return base;
}

// The settings of a verified rollout in waves: 10 s on the window's clock
// (2 s real) leave a restart of 0.3 s far inside.
void SetRollout(FleetJobDialog& dialog, const QString& waves, bool ask) {
    dialog.SetRolloutBase(QuickLooks());
    // The expected version goes in first. Until it is set the verify spin is disabled, as the
    // settings test checks.
    Child<QLineEdit>(dialog, "expectEdit")->setText(QStringLiteral("2.3.0"));
    Child<QSpinBox>(dialog, "verifySpin")->setValue(10);
    Child<QLineEdit>(dialog, "wavesEdit")->setText(waves);
    Child<QCheckBox>(dialog, "askWaveCheck")->setChecked(ask);
}

}  // namespace

class FleetRolloutDialogTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void theSettingsShowTheSkippedRowsAndWavesBeforeStartAndRefuseWhatTheyCannotTake();
    void aWaveWhoseDeviceFallsBackLeavesTheRestOutUntilResumed();
    void theQuestionBeforeTheNextWave_data();
    void theQuestionBeforeTheNextWave();
    void aStopWhileTheQuestionIsUpEndsItAndTheRollout();

private:
    // When oneAtNewVersion is not empty it becomes the last device's firmware, and so the firmware
    // of row 3.
    void StartFleet(bool firstFallsBack, const std::string& oneAtNewVersion = {});
    // Upgrades every listed device: answer acts on the job dialog.
    void UpgradeAll(DialogSeam::Answer answer);

    // Optionals, so that init builds a new window and scratch directory for every test and cleanup
    // destroys both again.
    std::optional<FleetWindow> window_;
    std::optional<ScratchDir> files_;
};

void FleetRolloutDialogTest::init() {
    window_.emplace();
    files_.emplace();
}

void FleetRolloutDialogTest::cleanup() {
    // The window, with its simulator and client, goes before the scratch directory that holds the
    // image and report files.
    window_.reset();
    files_.reset();
}

void FleetRolloutDialogTest::StartFleet(bool firstFallsBack, const std::string& oneAtNewVersion) {
    quorvel::SimConfig settings;
    settings.uploadIdleMs = 1000;
    settings.keepBodiesInMemory = true;
    // A device that takes an image reports 2.3.0 afterwards, unless it falls back. The rollouts
    // below check against this version.
    settings.firmwareAfterUpload = "2.3.0";
    auto devices = Fleet(firstFallsBack);
    if (!oneAtNewVersion.empty())
        devices.back().firmware = oneAtNewVersion;
    window_->StartFleet(devices, settings);
    window_->Search();
    // Every device must be listed before Ctrl+A selects them all. A device missing here would
    // shrink the job.
    QCOMPARE(window_->List()->model()->rowCount(), static_cast<int>(kFleetSize));
}

void FleetRolloutDialogTest::UpgradeAll(DialogSeam::Answer answer) {
    // The list needs the focus for the Ctrl+A select-all to reach it.
    window_->List()->setFocus();
    QTest::keyClick(window_->List(), Qt::Key_A, Qt::ControlModifier);
    const auto body = PatternBytes(50'000, 7);
    const auto path = files_->Path() / "image.hex";
    // The image is 50 000 bytes of pattern, packed into an image file in the scratch directory.
    WriteBytes(path, PackedImage(body));
    // Answers run in the order the dialogs come up: first the file chooser takes the image, then
    // the job dialog is handed to answer.
    window_->Dialogs().QueueAnswer(ChooseFile(FromPath(path)));
    window_->Dialogs().QueueAnswer(std::move(answer));
    // The queued answers run inside this command. The tests read what answer captured once it
    // returns.
    window_->Main()->mnuUpgradeClick();
}

void FleetRolloutDialogTest::
    theSettingsShowTheSkippedRowsAndWavesBeforeStartAndRefuseWhatTheyCannotTake() {
    // The last device already runs 2.3.0, so once 2.3.0 is expected it alone is skipped.
    StartFleet(false, "2.3.0");
    bool shown = false;
    UpgradeAll([&](QDialog& opened) {
        auto& dialog = static_cast<FleetJobDialog&>(opened);
        shown = true;
        auto* table = Child<QTableView>(dialog, "deviceTable");
        auto* start = Child<QPushButton>(dialog, "startButton");
        auto* error = Child<QLabel>(dialog, "rolloutError");
        // With no waves given, the wave column stays hidden.
        QVERIFY(table->isColumnHidden(FleetJobModel::kWave));
        // Each setting has its access key on a label that names its field.
        for (const char* field : {"expectEdit", "verifySpin", "wavesEdit", "failuresEdit"}) {
            const auto labels = dialog.findChildren<QLabel*>();
            QVERIFY2(std::ranges::any_of(labels,
                                         [&](QLabel* label) {
                                             return label->buddy() != nullptr &&
                                                    label->buddy()->objectName() ==
                                                        QLatin1String(field) &&
                                                    label->text().contains(QLatin1Char('&'));
                                         }),
                     field);
        }
        // The verify timeout and the wave settings wait for what they belong to.
        QVERIFY(!Child<QSpinBox>(dialog, "verifySpin")->isEnabled());
        QVERIFY(!Child<QLineEdit>(dialog, "failuresEdit")->isEnabled());

        Child<QLineEdit>(dialog, "expectEdit")->setText(QStringLiteral("2.3.0"));
        QVERIFY(Child<QSpinBox>(dialog, "verifySpin")->isEnabled());
        // The spin starts at the default verify time once it is enabled.
        QCOMPARE(Child<QSpinBox>(dialog, "verifySpin")->value(), quorvel::kVerifySeconds);
        QCOMPARE(States(dialog), (std::vector<State>{State::kWaiting, State::kWaiting,
                                                     State::kWaiting, State::kSkipped}));
        QCOMPARE(dialog.Rows().Text(3, FleetJobModel::kOutcome),
                 QStringLiteral("Skipped: it has firmware 2.3.0"));

        // Waves of the three that go; a list that ends short leaves some in none.
        const struct {
            QString waves;
            QStringList column;  // empty: refused
        } cases[] = {
            {QStringLiteral("1,100%"), {"1", "2", "2", ""}},
            {QStringLiteral("1,2"), {"1", "2", "", ""}},
            {QStringLiteral("10,5"), {}},
            {QStringLiteral("1,,100%"), {}},
        };
        for (const auto& c : cases) {
            Child<QLineEdit>(dialog, "wavesEdit")->setText(c.waves);
            // Start is enabled only for an entry that is taken, and the error label shows only for
            // one that is refused.
            QCOMPARE(start->isEnabled(), !c.column.isEmpty());
            QCOMPARE(error->isVisibleTo(&dialog), c.column.isEmpty());
            if (c.column.isEmpty()) {
                QVERIFY2(error->text().startsWith(QStringLiteral("Waves: ")),
                         qPrintable(error->text()));
                continue;
            }
            QVERIFY(!table->isColumnHidden(FleetJobModel::kWave));
            QCOMPARE(ColumnTexts(dialog, FleetJobModel::kWave), c.column);
        }
        Child<QLineEdit>(dialog, "wavesEdit")->setText(QStringLiteral("1,2"));
        // Under "1,2" row 2 belongs to no wave, so it reads as left out before anything runs.
        QCOMPARE(dialog.Rows().Text(2, FleetJobModel::kState), QStringLiteral("Left out"));
        QCOMPARE(dialog.Rows().Text(2, FleetJobModel::kOutcome),
                 QStringLiteral("Left out: in no wave of the rollout"));
        Child<QLineEdit>(dialog, "wavesEdit")->setText(QStringLiteral("1,100%"));
        // Under "1,100%" the same row is back to waiting.
        QCOMPARE(States(dialog)[2], State::kWaiting);
        // The failure limit becomes editable once waves are given.
        QVERIFY(Child<QLineEdit>(dialog, "failuresEdit")->isEnabled());
        for (const auto& [limit, taken] :
             {std::pair{"x", false}, {"101%", false}, {"2", true}, {"25%", true}}) {
            Child<QLineEdit>(dialog, "failuresEdit")->setText(QString::fromLatin1(limit));
            QVERIFY2(start->isEnabled() == taken, limit);
        }
        // A different version to skip goes before the one expected, as the
        // command line takes them.
        Child<QLineEdit>(dialog, "skipEdit")->setText(QStringLiteral("2.2.0"));
        // With 2.2.0 to skip, the three devices on it are skipped. Row 3, on 2.3.0, is no longer
        // skipped for already running the expected version.
        QCOMPARE(States(dialog), (std::vector<State>{State::kSkipped, State::kSkipped,
                                                     State::kSkipped, State::kWaiting}));
        // The dialog is closed without Start.
        Child<QPushButton>(dialog, "closeButton")->click();
    });
    QVERIFY(shown);
    // No device was ever contacted for an upload.
    QCOMPARE(window_->Fleet().Get().Uploads().Stats().connections, std::uint64_t{0});
}

void FleetRolloutDialogTest::aWaveWhoseDeviceFallsBackLeavesTheRestOutUntilResumed() {
    StartFleet(true);
    const QString jsonPath = FromPath(files_->Path() / "report.json");
    std::vector<State> states;
    QStringList outcomes;
    QString progress;
    QString summary;
    bool resumable = false;
    std::vector<State> resumed;
    QStringList resumedOutcomes;
    QString resumedSummary;
    UpgradeAll([&](QDialog& opened) {
        auto& dialog = static_cast<FleetJobDialog&>(opened);
        // The default failure limit allows no failure ("more than 0 allowed" below). Device 1's
        // fallback in wave 1 therefore stops the rollout.
        SetRollout(dialog, QStringLiteral("1,100%"), false);
        Child<QPushButton>(dialog, "startButton")->click();
        QVERIFY(dialog.HasRun());
        states = States(dialog);
        outcomes = ColumnTexts(dialog, FleetJobModel::kOutcome);
        progress = dialog.Progress();
        summary = dialog.Summary();
        resumable = Child<QPushButton>(dialog, "resumeButton")->isEnabled();
        // The chooser answer for the report's path is queued just before the save that opens it.
        window_->Dialogs().QueueAnswer(ChooseFile(jsonPath));
        Child<QPushButton>(dialog, "saveReportButton")->click();
        // The devices the stop left out, in waves again.
        Child<QPushButton>(dialog, "resumeButton")->click();
        resumed = States(dialog);
        resumedOutcomes = ColumnTexts(dialog, FleetJobModel::kOutcome);
        resumedSummary = dialog.Summary();
        Child<QPushButton>(dialog, "closeButton")->click();
    });

    // Only row 0 ran. The stop left the three devices of wave 2 out.
    QCOMPARE(states, (std::vector<State>{State::kFailed, State::kLeftOut, State::kLeftOut,
                                         State::kLeftOut}));
    QCOMPARE(
        outcomes[0],
        QStringLiteral("Not verified: took the image but reports 2.2.0, not 2.3.0, after 10 s"));
    for (int row = 1; row < kFleetSize; ++row)
        QCOMPARE(outcomes[row],
                 QStringLiteral("Left out: the rollout stopped in wave 1, where 1 of 1 failed "
                                "(more than 0 allowed)"));
    // The progress line counts all 4 as ended: 0 verified + 0 skipped + 1 failed + 3 left out.
    QCOMPARE(progress,
             QStringLiteral("4 of 4 ended: 0 verified, 0 skipped, 1 failed (1 reported another "
                            "version, 0 did not come back, 0 other), 3 left out"));
    QCOMPARE(summary, QStringLiteral("0 verified, 0 skipped, 1 failed (1 reported another version, "
                                     "0 did not come back, 0 other), 3 left out"));
    // Left-out devices make the job resumable.
    QVERIFY(resumable);

    // The report carries the rollout's keys, as the command line's does.
    QFile file(jsonPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The report holds one object per device, in row order.
    const QJsonArray report = QJsonDocument::fromJson(file.readAll()).array();
    QCOMPARE(report.size(), qsizetype{kFleetSize});
    const QJsonObject first = report[0].toObject();
    QCOMPARE(first[QStringLiteral("result")].toString(), QStringLiteral("OTHER_VERSION"));
    QCOMPARE(first[QStringLiteral("version_after")].toString(), QStringLiteral("2.2.0"));
    QCOMPARE(first[QStringLiteral("expected_version")].toString(), QStringLiteral("2.3.0"));
    QCOMPARE(first[QStringLiteral("wave")].toInt(), 1);
    QVERIFY(first[QStringLiteral("uploaded_at")].isString());
    // A left-out device is written with its own result.
    QCOMPARE(report[1].toObject()[QStringLiteral("result")].toString(), QStringLiteral("LEFT_OUT"));

    // Resumed: each device left out took the image and came back with it.
    QCOMPARE(resumed,
             (std::vector<State>{State::kFailed, State::kDone, State::kDone, State::kDone}));
    for (int row = 1; row < kFleetSize; ++row)
        QCOMPARE(resumedOutcomes[row], QStringLiteral("Upgraded and verified: now runs 2.3.0"));
    // With nothing left out, the summary drops the left-out count.
    QCOMPARE(resumedSummary,
             QStringLiteral("3 verified, 0 skipped, 1 failed (1 reported another version, 0 did "
                            "not come back, 0 other)"));
    // The status bar tells the same, and says "upgraded" of none.
    const QString activity =
        window_->Main()->findChild<QLabel*>(QStringLiteral("activityLabel"))->text();
    // The status bar's activity text begins with the same summary as the dialog.
    QVERIFY2(activity.startsWith(resumedSummary), qPrintable(activity));
    QVERIFY2(!activity.contains(QStringLiteral("upgraded")), qPrintable(activity));

    // The settings come back in the next run of the window.
    UpgradeAll([&](QDialog& opened) {
        // The settings are kept from the previous dialog of the same window. Each FleetWindow
        // clears them only when it is built.
        QCOMPARE(Child<QLineEdit>(opened, "wavesEdit")->text(), QStringLiteral("1,100%"));
        QCOMPARE(Child<QSpinBox>(opened, "verifySpin")->value(), 10);
        // The last run set the question off through SetRollout.
        QVERIFY(!Child<QCheckBox>(opened, "askWaveCheck")->isChecked());
        Child<QPushButton>(opened, "closeButton")->click();
    });
}

void FleetRolloutDialogTest::theQuestionBeforeTheNextWave_data() {
    QTest::addColumn<bool>("yes");
    QTest::newRow("Yes") << true;
    QTest::newRow("No") << false;
}

void FleetRolloutDialogTest::theQuestionBeforeTheNextWave() {
    QFETCH(bool, yes);
    StartFleet(false);
    QStringList questions;
    bool defaultIsYes = false;
    std::vector<State> waitingWhenAsked;
    std::vector<State> states;
    QStringList outcomes;
    QString summary;
    bool resumable = false;
    UpgradeAll([&](QDialog& opened) {
        auto& dialog = static_cast<FleetJobDialog&>(opened);
        SetRollout(dialog, QStringLiteral("1,100%"), true);
        // This answer is queued while the job dialog is open, so the wave question is the next
        // dialog to take it.
        window_->Dialogs().QueueAnswer([&](QDialog& shown) {
            auto& box = static_cast<QMessageBox&>(shown);
            questions << box.text();
            defaultIsYes = box.defaultButton() == box.button(QMessageBox::Yes);
            // Asked on the dialog's thread while the job waits for the answer.
            waitingWhenAsked = States(dialog);
            box.button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
        });
        Child<QPushButton>(dialog, "startButton")->click();
        QVERIFY(dialog.HasRun());
        states = States(dialog);
        outcomes = ColumnTexts(dialog, FleetJobModel::kOutcome);
        summary = dialog.Summary();
        resumable = Child<QPushButton>(dialog, "resumeButton")->isEnabled();
        Child<QPushButton>(dialog, "closeButton")->click();
    });
    // One question only: wave 2 is the last wave, so nothing follows it.
    QCOMPARE(questions, QStringList{"Wave 1 verified: 1 of 1. Start wave 2 (3 devices)?"});
    // Nothing failed: Return goes on.
    QVERIFY(defaultIsYes);
    QCOMPARE(waitingWhenAsked,
             (std::vector<State>{State::kDone, State::kWaiting, State::kWaiting, State::kWaiting}));
    QCOMPARE(outcomes[0], QStringLiteral("Upgraded and verified: now runs 2.3.0"));
    const auto& uploads = window_->Fleet().Get().Uploads();
    for (std::size_t device = 1; device < kFleetSize; ++device) {
        // An upload reached devices 1 to 3 only when wave 2 was started.
        QCOMPARE(uploads.LastBody(device).has_value(), yes);
        QCOMPARE(states[device], yes ? State::kDone : State::kLeftOut);
        QCOMPARE(outcomes[static_cast<int>(device)],
                 yes ? QStringLiteral("Upgraded and verified: now runs 2.3.0")
                     : QStringLiteral("Left out: wave 2 was not started when asked"));
    }
    QCOMPARE(summary, yes ? QStringLiteral("4 verified, 0 skipped, 0 failed")
                          : QStringLiteral("1 verified, 0 skipped, 0 failed, 3 left out"));
    // Answering No leaves three devices out, and that makes the job resumable.
    QCOMPARE(resumable, !yes);
}

void FleetRolloutDialogTest::aStopWhileTheQuestionIsUpEndsItAndTheRollout() {
    StartFleet(false);
    // With the seam disarmed, the wave question comes up as a real modal box that only something
    // from outside can close.
    window_->DisarmDialogSeam();
    quorvel::ProtocolClient& client = *window_->Main()->Client();
    std::vector<quorvel::MacBytes> macs;
    for (const DeviceConfig& device : Fleet(false))
        macs.push_back(device.mac);
    const auto body = PatternBytes(50'000, 7);
    quorvel::FleetJob job = quorvel::FleetJob::Upgrade(body, {});
    // The job takes the devices of the client's table that have these MAC addresses.
    job.Take(quorvel::FleetDevicesOf(client.Table(), macs));
    FleetJobDialog dialog(std::move(job), window_->ClientClock(), window_->Main());
    // Start now runs the job on a thread of its own, and StopRequested reaches its stop token.
    RunOnOwnThread(dialog, client);
    SetRollout(dialog, QStringLiteral("1,100%"), true);
    dialog.show();
    // The question comes up in its own modal loop; the stop comes from
    // outside it, as a close of the main window brings one.
    bool asked = false;
    QTimer poll;
    // The timer fires inside the question's modal loop. It stops polling before the stop is
    // emitted, so the stop is emitted once.
    connect(&poll, &QTimer::timeout, &dialog, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal != nullptr && modal->objectName() == QLatin1String("waveQuestion")) {
            poll.stop();
            asked = true;
            emit dialog.StopRequested();
        }
    });
    poll.start(5);
    // Start returns only after the worker thread has ended, because the runner pumps events until
    // then.
    dialog.Start();
    QVERIFY(asked);
    // The stop also closed the question box.
    QVERIFY(dialog.findChild<QMessageBox*>(QStringLiteral("waveQuestion")) == nullptr);
    QVERIFY(dialog.HasRun());
    const auto states = States(dialog);
    // Row 0 finished wave 1. Wave 2 never started, so its devices read as stopped rather than left
    // out.
    QCOMPARE(states,
             (std::vector<State>{State::kDone, State::kStopped, State::kStopped, State::kStopped}));
    QVERIFY(Child<QPushButton>(dialog, "resumeButton")->isEnabled());
    // None of the stopped devices received an image.
    for (std::size_t device = 1; device < kFleetSize; ++device)
        QVERIFY(!window_->Fleet().Get().Uploads().LastBody(device));
}

QUORVEL_QTEST(FleetRolloutDialogTest)
#include "fleet_rollout_dialog_test.moc"

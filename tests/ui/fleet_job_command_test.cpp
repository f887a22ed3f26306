// Upgrade and reboot of several selected devices from the main window: the
// list's selection, the job dialog, each row's outcome, the report, Stop and
// a close during a job.

#include <sys/stat.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFont>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>

#include "file_dialog_answers.h"
#include "firmware/image_files.h"
#include "fleet_job_dialog_driving.h"
#include "fleet_window.h"
#include "qt_test_registry.h"
#include "support/scratch_dir.h"
#include "support/test_secret.h"
#include "support/unread_bytes.h"
#include "ui/device_list_model.h"
#include "ui/fleet_job_dialog.h"
#include "ui/fleet_job_model.h"
#include "window_system.h"

using namespace quorvel::test;
using quorvel::DeviceConfig;
using quorvel::FleetJobBoard;
using State = quorvel::FleetJobBoard::State;

namespace {

// The batch: 1 and 5 plain, 2 with "pw" (the one for all), 3 refusing
// uploads, 4 on the version to skip, 6 with a password other than "pw".
constexpr std::size_t kBatchSize = 6;

std::vector<DeviceConfig> Batch() {
    std::vector<DeviceConfig> devices;
    for (std::uint8_t number = 1; number <= kBatchSize; ++number) {
        devices.push_back(NumberedDevice(number));
        devices.back().ports = 8;
    }
    devices[1].password = "pw";
    devices[2].faults.refuseUpload = true;
    devices[3].firmware = "2.3.0";
    devices[5].password = "other";
    return devices;
}

// The list's device of a row as the view shows it.
const quorvel::DeviceSnapshot& ListedDevice(const QTableView& list, int row) {
    const auto* sorted = static_cast<const QSortFilterProxyModel*>(list.model());
    const auto* devices = static_cast<const DeviceListModel*>(sorted->sourceModel());
    return devices->Device(sorted->mapToSource(sorted->index(row, 0)).row());
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class FleetJobCommandTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void severalRowsLeaveOnlyTheCommandsForSeveralDevices();
    void theSelectionFollowsItsDevicesThroughASortedSearch();
    void anUpgradeGivesEachRowItsOutcomeAndTheReport();
    void askingForEachPasswordComesBeforeAnyUpload();
    void stopResetsTheUploadsUnderWayAndTellsWhatEachDeviceGot();
    void aRebootConfirmsTheListAndTellsEachDevice();
    void closingTheWindowDuringAJobAsksFirst();
    void popupsAndTheReportsFileTypesTakeInputWhileTheDialogIsUp();
    void readingTheImageLeavesNoTextBehindWhenTheDialogIsCancelled();
    void aJobFromAFullListSaysHowManyAnsweredBeyondIt();
    void aRunThatFailsOnTheWorkerSaysSo();
    void anImageThatCannotBeUsedStartsNoJob();
    void retryFailedGoesAgainToTheFailedDevicesAlone();
    void aRebootWithoutPasswordsStopsAndResumes_data();
    void aRebootWithoutPasswordsStopsAndResumes();
    void theDialogFitsTheScreenWithEveryRowItHolds();
    void restartingDevicesStayListedAndMarkedUntilTheNextSearch();
    void aVerifiedRolloutLeavesEachRowWhatItsDeviceReported();

private:
    // Selects every row, as Ctrl+A in the list does.
    void SelectAll();
    // Upgrades the selected rows with an image of bodySize: answer acts on
    // the job dialog.
    void UpgradeSelected(DialogSeam::Answer answer, std::size_t bodySize = 200'000);
    QString WriteImage(std::size_t bodySize);

    std::optional<FleetWindow> window_;
    std::optional<ScratchDir> files_;
    std::vector<std::uint8_t> body_;
};

void FleetJobCommandTest::init() {
    window_.emplace();
    quorvel::SimConfig settings;
    // A long pause ends a body, so a busy machine cannot cut one short.
    settings.uploadIdleMs = 1000;
    settings.keepBodiesInMemory = true;
    window_->StartFleet(Batch(), settings);
    files_.emplace();
    window_->Search();
    QCOMPARE(window_->List()->model()->rowCount(), static_cast<int>(kBatchSize));
}

void FleetJobCommandTest::cleanup() {
    window_.reset();
    files_.reset();
}

void FleetJobCommandTest::SelectAll() {
    window_->List()->setFocus();
    QTest::keyClick(window_->List(), Qt::Key_A, Qt::ControlModifier);
}

QString FleetJobCommandTest::WriteImage(std::size_t bodySize) {
    body_ = PatternBytes(bodySize, static_cast<std::uint32_t>(bodySize));
    const auto path = files_->Path() / "image.hex";
    WriteBytes(path, PackedImage(body_));
    return FromPath(path);
}

void FleetJobCommandTest::UpgradeSelected(DialogSeam::Answer answer, std::size_t bodySize) {
    window_->Dialogs().QueueAnswer(ChooseFile(WriteImage(bodySize)));
    window_->Dialogs().QueueAnswer(std::move(answer));
    window_->Main()->mnuUpgradeClick();
}

void FleetJobCommandTest::severalRowsLeaveOnlyTheCommandsForSeveralDevices() {
    SelectAll();
    QCOMPARE(window_->List()->selectionModel()->selectedRows().size(), qsizetype{kBatchSize});
    QCOMPARE(window_->Main()->findChild<QLabel*>(QStringLiteral("countLabel"))->text(),
             QStringLiteral("6 devices listed, 6 selected"));
    for (const char* several : {"mnuUpgrade", "tbFirmware", "mnuReboot", "tbReboot"})
        QVERIFY2(window_->Action(several)->isEnabled(), several);
    for (const char* single : {"mnuChangeIP", "tbIP", "mnuKill", "tbKill"})
        QVERIFY2(!window_->Action(single)->isEnabled(), single);

    // One row again: every command, exactly as before.
    QTest::mouseClick(window_->List()->viewport(), Qt::LeftButton, {},
                      window_->List()->visualRect(window_->List()->model()->index(2, 0)).center());
    QCOMPARE(window_->List()->selectionModel()->selectedRows().size(), qsizetype{1});
    for (const char* any : {"mnuUpgrade", "mnuReboot", "mnuChangeIP", "mnuKill"})
        QVERIFY2(window_->Action(any)->isEnabled(), any);

    // Ctrl+click adds a row; a click on empty space keeps both.
    const QModelIndex fifth = window_->List()->model()->index(4, 0);
    QTest::mouseClick(window_->List()->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      window_->List()->visualRect(fifth).center());
    QCOMPARE(window_->List()->selectionModel()->selectedRows().size(), qsizetype{2});
    QTest::mouseClick(window_->List()->viewport(), Qt::LeftButton, {},
                      QPoint(5, window_->List()->viewport()->height() - 5));
    QCOMPARE(window_->List()->selectionModel()->selectedRows().size(), qsizetype{2});
}

void FleetJobCommandTest::theSelectionFollowsItsDevicesThroughASortedSearch() {
    QTableView* list = window_->List();
    // Sorted by address, descending: the rows move.
    list->sortByColumn(3, Qt::DescendingOrder);
    list->clearSelection();
    for (const QString& address : {QStringLiteral("127.0.0.12"), QStringLiteral("127.0.0.15")})
        list->selectionModel()->select(list->model()->index(window_->RowOfAddress(address), 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    window_->Search();
    QStringList selected;
    for (const QModelIndex& row : list->selectionModel()->selectedRows())
        selected << window_->Cell(row.row(), 3);
    selected.sort();
    QCOMPARE(selected, (QStringList{"127.0.0.12", "127.0.0.15"}));
}

void FleetJobCommandTest::anUpgradeGivesEachRowItsOutcomeAndTheReport() {
    SelectAll();
    const QString csvPath = FromPath(files_->Path() / "report.csv");
    const QString jsonPath = FromPath(files_->Path() / "report.json");
    QString title;
    QString summary;
    std::vector<State> states;
    std::vector<QString> outcomes;
    UpgradeSelected([&](QDialog& shown) {
        auto& dialog = static_cast<FleetJobDialog&>(shown);
        title = dialog.windowTitle();
        QVERIFY(Child<QPushButton>(dialog, "startButton")->isDefault());
        Child<QLineEdit>(dialog, "skipEdit")->setText(QStringLiteral("2.3.0"));
        Child<QSpinBox>(dialog, "parallelSpin")->setValue(3);
        Child<QLineEdit>(dialog, "passwordEdit")->setText(QStringLiteral("pw"));
        // Return in the dialog starts it.
        QTest::keyClick(Child<QLineEdit>(dialog, "passwordEdit"), Qt::Key_Return);
        QVERIFY(dialog.HasRun());
        states = States(dialog);
        for (int row = 0; row < dialog.Rows().rowCount(); ++row)
            outcomes.push_back(dialog.Rows().Text(row, FleetJobModel::kOutcome));
        summary = Child<QLabel>(dialog, "summaryLabel")->text();
        window_->Dialogs().QueueAnswer(ChooseFile(csvPath));
        window_->Dialogs().QueueAnswer(ChooseFile(jsonPath));
        Child<QPushButton>(dialog, "saveReportButton")->click();
        Child<QPushButton>(dialog, "saveReportButton")->click();
        Child<QPushButton>(dialog, "closeButton")->click();
    });

    QCOMPARE(title, QStringLiteral("Upgrade 6 devices"));
    QCOMPARE(states, (std::vector<State>{State::kDone, State::kDone, State::kFailed,
                                         State::kSkipped, State::kDone, State::kFailed}));
    QCOMPARE(outcomes[0], QStringLiteral("Firmware upgrade successful!"));
    QCOMPARE(outcomes[2], QStringLiteral("Connect device error!"));
    QCOMPARE(outcomes[3], QStringLiteral("Skipped: it has firmware 2.3.0"));
    QCOMPARE(outcomes[5], QStringLiteral("File tramsmit error or password error!"));
    QCOMPARE(summary, QStringLiteral("3 upgraded, 1 skipped, 2 failed"));
    auto& uploads = window_->Fleet().Get().Uploads();
    for (const std::size_t upgraded : {0u, 1u, 4u})
        QCOMPARE(uploads.LastBody(upgraded), std::optional(body_));
    for (const std::size_t untouched : {2u, 3u, 5u})
        QVERIFY(!uploads.LastBody(untouched));

    const QByteArray csv = ReadAll(csvPath);
    QVERIFY(csv.startsWith(
        "Server Name,IP Address,MAC Address,Firmware Version,Result,Message,"
        "Confirmed,Contacted,Body Bytes Sent,Body Bytes,Time,Image,Image SHA-256,User\r\n"));
    QVERIFY(csv.contains(",127.0.0.14,02-51-00-00-00-04,2.3.0,SKIPPED,"));
    QVERIFY(
        csv.contains(",127.0.0.11,02-51-00-00-00-01,2.2.0,DEV_OK,"
                     "Firmware upgrade successful!,Y,Y,200000,200000,"));
    const QJsonArray json = QJsonDocument::fromJson(ReadAll(jsonPath)).array();
    QCOMPARE(json.size(), qsizetype{kBatchSize});
    QCOMPARE(json[2].toObject()[QStringLiteral("result")].toString(),
             QStringLiteral("DEV_CONNECT_ERROR"));
    QCOMPARE(json[5].toObject()[QStringLiteral("result")].toString(),
             QStringLiteral("DEV_TRANSFER_ERROR"));
    QCOMPARE(json[0].toObject()[QStringLiteral("mac")].toString(),
             QStringLiteral("02-51-00-00-00-01"));
    // The window's status bar says how it went, and the list shows the
    // versions the devices report now.
    const QString activity =
        window_->Main()->findChild<QLabel*>(QStringLiteral("activityLabel"))->text();
    QVERIFY2(activity.startsWith(QStringLiteral("3 upgraded, 1 skipped, 2 failed (")),
             qPrintable(activity));
}

void FleetJobCommandTest::askingForEachPasswordComesBeforeAnyUpload() {
    SelectAll();
    std::vector<QString> asked;
    // The first password is given, the second cancelled: nothing is sent.
    UpgradeSelected([&](QDialog& shown) {
        auto& dialog = static_cast<FleetJobDialog&>(shown);
        Child<QRadioButton>(dialog, "askEachRadio")->setChecked(true);
        QVERIFY(!Child<QLineEdit>(dialog, "passwordEdit")->isEnabled());
        window_->Dialogs().QueueAnswer([&](QDialog& password) {
            asked.push_back(password.windowTitle());
            TypeAnswer(QStringLiteral("pw"))(password);
        });
        window_->Dialogs().QueueAnswer([&](QDialog& password) {
            asked.push_back(password.windowTitle());
            CancelAnswer()(password);
        });
        Child<QPushButton>(dialog, "startButton")->click();
        QVERIFY(!dialog.HasRun());
        QVERIFY(Child<QPushButton>(dialog, "startButton")->isEnabled());
        Child<QPushButton>(dialog, "closeButton")->click();
    });
    QCOMPARE(asked.size(), std::size_t{2});
    QVERIFY2(asked[0].endsWith(QStringLiteral("(127.0.0.12)")), qPrintable(asked[0]));
    QVERIFY2(asked[1].endsWith(QStringLiteral("(127.0.0.16)")), qPrintable(asked[1]));
    QCOMPARE(window_->Fleet().Get().Uploads().Stats().connections, std::uint64_t{0});
}

void FleetJobCommandTest::stopResetsTheUploadsUnderWayAndTellsWhatEachDeviceGot() {
    std::vector<DeviceConfig> devices;
    for (std::uint8_t number = 1; number <= 4; ++number)
        devices.push_back(NumberedDevice(number));
    // Each stops reading after 64 KiB: their uploads are held mid-body.
    devices[0].faults.pauseBodyMs = 60000;
    devices[1].faults.pauseBodyMs = 60000;
    quorvel::SimConfig settings;
    // A long pause ends a body, so a busy machine cannot cut one short.
    settings.uploadIdleMs = 1000;
    settings.keepBodiesInMemory = true;
    window_->StartFleet(devices, settings);
    window_->Search();
    SelectAll();
    const QString csvPath = FromPath(files_->Path() / "report.csv");
    std::vector<State> states;
    std::vector<QString> outcomes;
    QString summary;
    // More than both ends' socket buffers hold while the first device pauses.
    UpgradeSelected(
        [&](QDialog& shown) {
            auto& dialog = static_cast<FleetJobDialog&>(shown);
            Child<QSpinBox>(dialog, "parallelSpin")->setValue(2);
            auto* stop = Child<QPushButton>(dialog, "stopButton");
            QVERIFY(!stop->isEnabled());
            // Stop once both devices hold bytes of the body they have not
            // read, as the operator would.
            QTimer poll;
            connect(&poll, &QTimer::timeout, &dialog, [&] {
                const auto rows = States(dialog);
                const auto unread = [&](std::uint8_t host) {
                    return UnreadBytesAt(quorvel::Ipv4Bytes{127, 0, 0, host},
                                         window_->Fleet().Port());
                };
                if (rows[0] == State::kRunning && rows[1] == State::kRunning &&
                    unread(11) >= kHeldBodyBytes && unread(12) >= kHeldBodyBytes &&
                    stop->isEnabled()) {
                    poll.stop();
                    stop->click();
                }
            });
            poll.start(10);
            Child<QPushButton>(dialog, "startButton")->click();
            states = States(dialog);
            for (int row = 0; row < dialog.Rows().rowCount(); ++row)
                outcomes.push_back(dialog.Rows().Text(row, FleetJobModel::kOutcome));
            summary = Child<QLabel>(dialog, "summaryLabel")->text();
            window_->Dialogs().QueueAnswer(ChooseFile(csvPath));
            Child<QPushButton>(dialog, "saveReportButton")->click();
            Child<QPushButton>(dialog, "closeButton")->click();
        },
        8 * 1024 * 1024);
    QCOMPARE(outcomes.size(), std::size_t{4});
    QVERIFY2(states == std::vector<State>(4, State::kStopped),
             qPrintable(QStringList(outcomes.begin(), outcomes.end()).join(QLatin1Char('\n'))));
    const QRegularExpression partOfIt(QStringLiteral(
        "^Upgrade stopped after ([0-9]+) of 8388608 bytes: the device may hold part of the "
        "image\\.$"));
    const QRegularExpressionMatch part = partOfIt.match(outcomes[0]);
    QVERIFY2(part.hasMatch(), qPrintable(outcomes[0]));
    QVERIFY2(partOfIt.match(outcomes[1]).hasMatch(), qPrintable(outcomes[1]));
    QCOMPARE(outcomes[2], QStringLiteral("Upgrade stopped."));
    QCOMPARE(outcomes[3], QStringLiteral("Upgrade stopped."));
    QCOMPARE(summary,
             QStringLiteral("0 upgraded, 0 skipped, 0 failed, 4 stopped (2 after image bytes were "
                            "sent)"));
    const QByteArray csv = ReadAll(csvPath);
    QVERIFY2(csv.contains(",127.0.0.11,02-51-00-00-00-01,2.2.0,DEV_STOPPED," +
                          outcomes[0].toUtf8() + ",N,Y," + part.captured(1).toUtf8() + ",8388608,"),
             csv.constData());
    QVERIFY2(csv.contains(",127.0.0.14,02-51-00-00-00-04,2.2.0,DEV_STOPPED,Upgrade stopped.,N,N,"
                          "0,8388608,"),
             csv.constData());
    // The reset uploads left nothing.
    const auto& uploads = window_->Fleet().Get().Uploads();
    for (std::size_t device = 0; device < 4; ++device)
        QVERIFY(!uploads.LastBody(device));
    // The two not begun were never connected to.
    QCOMPARE(uploads.Stats().connections, std::uint64_t{2});
}

void FleetJobCommandTest::aRebootConfirmsTheListAndTellsEachDevice() {
    QTableView* list = window_->List();
    list->clearSelection();
    for (const int row : {0, 1, 5})
        list->selectionModel()->select(list->model()->index(row, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    std::vector<State> states;
    QString summary;
    window_->Dialogs().QueueAnswer([&](QDialog& shown) {
        auto& dialog = static_cast<FleetJobDialog&>(shown);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Reboot 3 devices"));
        Child<QLineEdit>(dialog, "passwordEdit")->setText(QStringLiteral("pw"));
        Child<QPushButton>(dialog, "startButton")->click();
        states = States(dialog);
        summary = dialog.Summary();
        Child<QPushButton>(dialog, "closeButton")->click();
    });
    window_->Main()->mnuRebootClick();

    const auto& questions = window_->MessageSeam().Questions();
    QCOMPARE(questions.size(), std::size_t{1});
    QVERIFY2(questions[0].startsWith(QStringLiteral("Reboot these 3 devices?\n\n")),
             qPrintable(questions[0]));
    for (const char* address : {"127.0.0.11", "127.0.0.12", "127.0.0.16"})
        QVERIFY2(questions[0].contains(QLatin1String(address)), address);
    QCOMPARE(states, (std::vector<State>{State::kDone, State::kDone, State::kFailed}));
    QCOMPARE(summary, QStringLiteral("2 rebooted, 1 failed"));
    QVERIFY(window_->Fleet().Get().DeviceStatusOf(0)->commandsCarriedOut == 1);
    QVERIFY(window_->Fleet().Get().DeviceStatusOf(1)->commandsCarriedOut == 1);
    QVERIFY(window_->Fleet().Get().DeviceStatusOf(5)->commandsCarriedOut == 0);
}

void FleetJobCommandTest::closingTheWindowDuringAJobAsksFirst() {
    std::vector<DeviceConfig> devices{NumberedDevice(1), NumberedDevice(2)};
    for (DeviceConfig& device : devices)
        device.faults.stallBody = true;
    quorvel::SimConfig settings;
    settings.keepBodiesInMemory = true;
    window_->StartFleet(devices, settings);
    window_->Search();
    SelectAll();
    bool stillOpenAfterNo = false;
    UpgradeSelected([&](QDialog& shown) {
        auto& dialog = static_cast<FleetJobDialog&>(shown);
        QTimer::singleShot(300, &dialog, [&] {
            // Kept on: the operator says no.
            window_->MessageSeam().AnswerQuestions(false);
            CloseFromWindowSystem(window_->Main());
            stillOpenAfterNo = window_->Main()->isVisible() && dialog.IsRunning();
            window_->MessageSeam().AnswerQuestions(true);
            CloseFromWindowSystem(window_->Main());
        });
        Child<QPushButton>(dialog, "startButton")->click();
        QVERIFY(dialog.HasRun());
    });
    QVERIFY(stillOpenAfterNo);
    QCOMPARE(window_->MessageSeam().Questions().size(), std::size_t{2});
    QVERIFY(window_->MessageSeam().Questions()[0].contains(QStringLiteral("Stop it and quit?")));
    QTRY_VERIFY(!window_->Main()->isVisible());
    QVERIFY(!window_->Fleet().Get().Uploads().LastBody(0));
}

void FleetJobCommandTest::aJobFromAFullListSaysHowManyAnsweredBeyondIt() {
    quorvel::FleetDevice device;
    device.mac = quorvel::MacBytes{2, 0x51, 0, 0, 0, 1};
    device.ip = "127.0.0.11";
    device.found = true;
    std::vector<quorvel::FleetDevice> devices;
    devices.push_back(std::move(device));
    quorvel::FleetJob job = quorvel::FleetJob::Command(quorvel::MakeRebootAction());
    job.Take(std::move(devices));
    FleetJobDialog dialog(std::move(job), window_->ClientClock());
    dialog.SetListFull(1024, 76);
    const QString full =
        QStringLiteral("More devices answered than the list holds: 1024 kept, 76 more answered");
    // Before the job starts, and after its summary.
    QCOMPARE(Child<QLabel>(dialog, "summaryLabel")->text(), full);
    quorvel::ProtocolClient client(quorvel::test::TestSecret(), {});
    // Stopped before it begins: nothing is sent.
    std::stop_source stopped;
    stopped.request_stop();
    dialog.SetRunner(
        [&](const std::function<void(quorvel::ProtocolClient&, const std::stop_token&)>& work) {
            work(client, stopped.get_token());
            return true;
        },
        {});
    dialog.Start();
    QVERIFY(dialog.HasRun());
    QCOMPARE(dialog.Summary(), QStringLiteral("0 rebooted, 0 failed, 1 stopped. ") + full);
    QCOMPARE(Child<QLabel>(dialog, "summaryLabel")->text(), dialog.Summary());
}

void FleetJobCommandTest::popupsAndTheReportsFileTypesTakeInputWhileTheDialogIsUp() {
    SelectAll();
    bool modal = false;
    bool menuOpened = false;
    bool menuTookKeys = false;
    QString typedAfterMenu;
    QString filterChosen;
    QString summary;
    UpgradeSelected([&](QDialog& shown) {
        auto& dialog = static_cast<FleetJobDialog&>(shown);
        modal = dialog.isModal();
        auto* skip = Child<QLineEdit>(dialog, "skipEdit");
        // With a text, the menu has an item to go to (Select All).
        skip->setText(QStringLiteral("2.2"));
        // A right click in the field, through the window system, opens its
        // menu: a window of its own, which takes the keys.
        QTimer::singleShot(0, &dialog, [&] {
            const QPointer<QMenu> menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            menuOpened = menu != nullptr;
            if (!menu)
                return;
            QTest::keyClick(menu->windowHandle(), Qt::Key_Down);
            menuTookKeys = menu->activeAction() != nullptr;
            QTest::keyClick(menu->windowHandle(), Qt::Key_Escape);
        });
        QTest::mouseClick(dialog.windowHandle(), Qt::RightButton, {},
                          skip->mapTo(&dialog, skip->rect().center()));
        QTRY_VERIFY(menuOpened);
        QTRY_VERIFY(QApplication::activePopupWidget() == nullptr);
        // The dialog goes on taking input.
        skip->setFocus();
        skip->selectAll();
        TypeThroughWindowSystem(skip, QStringLiteral("9.9"));
        typedAfterMenu = skip->text();
        skip->clear();

        Child<QLineEdit>(dialog, "passwordEdit")->setText(QStringLiteral("pw"));
        Child<QPushButton>(dialog, "startButton")->click();
        QVERIFY(dialog.HasRun());
        // The report's file dialog: its list of file types is a popup too.
        window_->Dialogs().QueueAnswer([&](QDialog& files) {
            auto* types = files.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
            QVERIFY(types != nullptr);
            types->showPopup();
            QWidget* list = QApplication::activePopupWidget();
            QVERIFY(list != nullptr);
            QTest::keyClick(list->windowHandle(), Qt::Key_Down);
            QTest::keyClick(list->windowHandle(), Qt::Key_Return);
            QTRY_VERIFY(QApplication::activePopupWidget() == nullptr);
            filterChosen = static_cast<QFileDialog&>(files).selectedNameFilter();
            files.reject();
        });
        Child<QPushButton>(dialog, "saveReportButton")->click();
        summary = dialog.Summary();
        Child<QPushButton>(dialog, "closeButton")->click();
    });
    QVERIFY(modal);
    QVERIFY(menuTookKeys);
    QCOMPARE(typedAfterMenu, QStringLiteral("9.9"));
    QCOMPARE(filterChosen, QStringLiteral("JSON files (*.json)"));
    // The program goes on: the job's outcome is in the status bar.
    QVERIFY(window_->Main()->isVisible());
    QVERIFY(!summary.isEmpty());
    QVERIFY(window_->Main()
                ->findChild<QLabel*>(QStringLiteral("activityLabel"))
                ->text()
                .startsWith(summary));
}

void FleetJobCommandTest::readingTheImageLeavesNoTextBehindWhenTheDialogIsCancelled() {
    SelectAll();
    auto* activity = window_->Main()->findChild<QLabel*>(QStringLiteral("activityLabel"));
    const QString beforeUpgrade = activity->text();
    QString whileWaiting;
    UpgradeSelected([&](QDialog& dialog) {
        whileWaiting = activity->text();
        Child<QPushButton>(dialog, "closeButton")->click();
    });
    // Neither while the dialog waits for Start nor after: the status bar
    // says what it said before.
    QVERIFY2(!whileWaiting.contains(QStringLiteral("Reading")), qPrintable(whileWaiting));
    QCOMPARE(whileWaiting, beforeUpgrade);
    QCOMPARE(activity->text(), beforeUpgrade);
}

void FleetJobCommandTest::aRunThatFailsOnTheWorkerSaysSo() {
    std::vector<quorvel::FleetDevice> devices(1);
    devices[0].ip = "127.0.0.11";
    devices[0].found = true;
    quorvel::FleetJob job = quorvel::FleetJob::Command(quorvel::MakeRebootAction());
    job.Take(std::move(devices));
    FleetJobDialog dialog(std::move(job), window_->ClientClock());
    bool asked = false;
    dialog.SetRunner(
        [&](const std::function<void(quorvel::ProtocolClient&, const std::stop_token&)>&) {
            asked = true;
            return false;
        },
        {});
    dialog.Start();
    QVERIFY(asked);
    QCOMPARE(Child<QLabel>(dialog, "summaryLabel")->text(),
             QStringLiteral("The job ended unexpectedly."));
    QVERIFY(Child<QPushButton>(dialog, "closeButton")->isEnabled());
}

void FleetJobCommandTest::anImageThatCannotBeUsedStartsNoJob() {
    SelectAll();
    const auto garbage = files_->Path() / "garbage.hex";
    WriteBytes(garbage, std::vector<std::uint8_t>(2000, 0x55));
    const struct {
        QString path;
        QString message;
    } cases[]{
        {FromPath(garbage), QStringLiteral("Unknown file format!")},
    };
    for (const auto& c : cases) {
        const std::size_t before = window_->Messages().size();
        window_->Dialogs().QueueAnswer(ChooseFile(c.path));
        window_->Main()->mnuUpgradeClick();
        const auto messages = window_->Messages();
        QCOMPARE(messages.size(), before + 1);
        QCOMPARE(messages.back(), c.message);
    }
    const auto& shown = window_->Dialogs().Shown();
    QVERIFY(std::ranges::find(shown, QStringLiteral("fleetUpgradeDialog")) == shown.end());
    QCOMPARE(window_->Fleet().Get().Uploads().Stats().connections, std::uint64_t{0});
}

void FleetJobCommandTest::retryFailedGoesAgainToTheFailedDevicesAlone() {
    SelectAll();
    const QString unwritable = FromPath(files_->Path() / "no-such-folder" / "report.csv");
    const QString jsonPath = FromPath(files_->Path() / "report.json");
    std::vector<State> states;
    std::vector<QString> asked;
    QString progress;
    QString summary;
    bool resumable = true;
    UpgradeSelected([&](QDialog& shown) {
        auto& dialog = static_cast<FleetJobDialog&>(shown);
        Child<QLineEdit>(dialog, "skipEdit")->setText(QStringLiteral("2.3.0"));
        Child<QLineEdit>(dialog, "passwordEdit")->setText(QStringLiteral("pw"));
        Child<QPushButton>(dialog, "startButton")->click();
        QCOMPARE(dialog.Progress(), QStringLiteral("6 of 6 ended, 2 failed"));
        QVERIFY(Child<QPushButton>(dialog, "retryButton")->isEnabled());
        resumable = Child<QPushButton>(dialog, "resumeButton")->isEnabled();
        // The refusing device and the one whose password was wrong go again;
        // only the second is asked for.
        Child<QRadioButton>(dialog, "askEachRadio")->setChecked(true);
        window_->Dialogs().QueueAnswer([&](QDialog& password) {
            asked.push_back(password.windowTitle());
            TypeAnswer(QStringLiteral("other"))(password);
        });
        Child<QPushButton>(dialog, "retryButton")->click();
        states = States(dialog);
        progress = Child<QLabel>(dialog, "progressLabel")->text();
        summary = Child<QLabel>(dialog, "summaryLabel")->text();
        // A report that cannot be written is told, and the next one goes.
        window_->Dialogs().QueueAnswer(ChooseFile(unwritable));
        Child<QPushButton>(dialog, "saveReportButton")->click();
        window_->Dialogs().QueueAnswer(ChooseFile(jsonPath));
        Child<QPushButton>(dialog, "saveReportButton")->click();
        Child<QPushButton>(dialog, "closeButton")->click();
    });
    QVERIFY(!resumable);
    QCOMPARE(asked.size(), std::size_t{1});
    QVERIFY2(asked[0].endsWith(QStringLiteral("(127.0.0.16)")), qPrintable(asked[0]));
    QCOMPARE(states, (std::vector<State>{State::kDone, State::kDone, State::kFailed,
                                         State::kSkipped, State::kDone, State::kDone}));
    QCOMPARE(progress, QStringLiteral("6 of 6 ended, 1 failed"));
    QCOMPARE(summary, QStringLiteral("4 upgraded, 1 skipped, 1 failed"));
    QCOMPARE(window_->Fleet().Get().Uploads().LastBody(5), std::optional(body_));
    const auto messages = window_->Messages();
    QCOMPARE(messages.size(), std::size_t{1});
    QVERIFY2(messages[0].startsWith(QStringLiteral("Cannot write ") + unwritable),
             qPrintable(messages[0]));
    QVERIFY(!QFile::exists(unwritable));

    // The report tells each device, the image and who ran the job.
    const QJsonArray json = QJsonDocument::fromJson(ReadAll(jsonPath)).array();
    QCOMPARE(json.size(), qsizetype{kBatchSize});
    const QJsonObject first = json[0].toObject();
    QCOMPARE(first[QStringLiteral("name")].toString(), QString::fromStdString(Batch()[0].name));
    QCOMPARE(first[QStringLiteral("version")].toString(), QStringLiteral("2.2.0"));
    QCOMPARE(first[QStringLiteral("image")].toString(), QStringLiteral("image.hex"));
    QCOMPARE(first[QStringLiteral("image_sha256")].toString().size(), qsizetype{64});
    QVERIFY(!first[QStringLiteral("user")].toString().isEmpty());
    QVERIFY(first[QStringLiteral("time")].toString().endsWith(QLatin1Char('Z')));
    QCOMPARE(json[5].toObject()[QStringLiteral("result")].toString(), QStringLiteral("DEV_OK"));
}

void FleetJobCommandTest::aRebootWithoutPasswordsStopsAndResumes_data() {
    QTest::addColumn<bool>("byEsc");
    QTest::newRow("Stop") << false;
    QTest::newRow("Esc") << true;
}

void FleetJobCommandTest::aRebootWithoutPasswordsStopsAndResumes() {
    // Esc asks the running job to stop, as Stop does, and leaves the dialog up.
    QFETCH(bool, byEsc);
    // More devices than run at once, each answering late: a stop comes
    // while some are under way and others have not begun.
    constexpr std::size_t kCount = 12;
    std::vector<DeviceConfig> devices;
    std::vector<quorvel::MacBytes> macs;
    for (std::uint8_t number = 1; number <= kCount; ++number) {
        devices.push_back(NumberedDevice(number));
        devices.back().ports = 8;
        devices.back().faults.delayMs = 100;
        macs.push_back(devices.back().mac);
    }
    window_->StartFleet(devices);
    // A search of a whole second, so late answers arrive well inside it
    // however busy the machine; the commands keep the scaled deadlines.
    window_->ClientClock().SetFactor(1);
    window_->Search();
    window_->ClientClock().SetFactor(kWindowClockFactor);
    QCOMPARE(window_->List()->model()->rowCount(), static_cast<int>(kCount));
    quorvel::ProtocolClient& client = *window_->Main()->Client();
    quorvel::FleetJob job = quorvel::FleetJob::Command(quorvel::MakeRebootAction());
    job.Take(quorvel::FleetDevicesOf(client.Table(), macs));
    FleetJobDialog dialog(std::move(job), window_->ClientClock(), window_->Main());
    QCOMPARE(dialog.Rows().rowCount(), static_cast<int>(kCount));
    RunOnOwnThread(dialog, client);
    QVERIFY(!Child<QRadioButton>(dialog, "oneForAllRadio")->isVisible());
    Child<QSpinBox>(dialog, "parallelSpin")->setValue(2);
    auto* stop = Child<QPushButton>(dialog, "stopButton");
    dialog.show();
    bool upAfterAsking = false;
    QTimer poll;
    connect(&poll, &QTimer::timeout, &dialog, [&] {
        if (std::ranges::count(States(dialog), State::kRunning) > 0 && stop->isEnabled()) {
            poll.stop();
            if (byEsc)
                QTest::keyClick(&dialog, Qt::Key_Escape);
            else
                stop->click();
            upAfterAsking = dialog.isVisible() && !stop->isEnabled();
        }
    });
    poll.start(5);
    dialog.Start();
    QVERIFY(upAfterAsking);
    QVERIFY(dialog.isVisible());
    const auto stopped = States(dialog);
    QVERIFY(std::ranges::count(stopped, State::kStopped) >= 1);
    QCOMPARE(std::ranges::count(stopped, State::kFailed), 0);
    QVERIFY2(dialog.Progress().contains(QStringLiteral(" stopped")), qPrintable(dialog.Progress()));
    QVERIFY(Child<QPushButton>(dialog, "resumeButton")->isEnabled());
    // Those cut off under way are for Retry failed; the last never began:
    // nothing reached it, and Resume takes it up.
    std::vector<bool> began;
    for (int row = 0; row < dialog.Rows().rowCount(); ++row)
        began.push_back(dialog.Rows().JobRow(row).began);
    QCOMPARE(Child<QPushButton>(dialog, "retryButton")->isEnabled(),
             std::ranges::count(began, true) > std::ranges::count(stopped, State::kDone));
    QCOMPARE(stopped.back(), State::kStopped);
    QVERIFY(!began.back());
    QCOMPARE(window_->Fleet().Get().DeviceStatusOf(kCount - 1)->commandsCarriedOut, 0u);

    Child<QPushButton>(dialog, "resumeButton")->click();
    const auto resumed = States(dialog);
    for (std::size_t i = 0; i < kCount; ++i) {
        if (!began[i]) {
            QCOMPARE(resumed[i], State::kDone);
            QCOMPARE(window_->Fleet().Get().DeviceStatusOf(i)->commandsCarriedOut, 1u);
        } else {
            QCOMPARE(resumed[i], stopped[i]);
        }
    }
    QCOMPARE(std::ranges::count(resumed, State::kWaiting), 0);
    QVERIFY(!Child<QPushButton>(dialog, "resumeButton")->isEnabled());
}

void FleetJobCommandTest::theDialogFitsTheScreenWithEveryRowItHolds() {
    const std::vector<std::uint8_t> body(1000);
    const auto open = [&](std::size_t count) {
        std::vector<quorvel::FleetDevice> devices(count);
        for (std::size_t i = 0; i < count; ++i) {
            devices[i].mac = quorvel::MacBytes{2, 0x51, 0, 0, 1, static_cast<std::uint8_t>(i)};
            devices[i].ip = "127.0.1." + std::to_string(i + 1);
            devices[i].name = "Dock " + std::to_string(i + 1);
            devices[i].version = "2.2.0";
            devices[i].found = true;
        }
        quorvel::FleetJob job = quorvel::FleetJob::Upgrade(body, {});
        job.Take(std::move(devices));
        return std::make_unique<FleetJobDialog>(std::move(job), window_->ClientClock(),
                                                window_->Main());
    };
    const auto few = open(3);
    few->show();
    QVERIFY(QTest::qWaitForWindowExposed(few.get()));
    const auto dialog = open(60);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    const QRect screen = dialog->screen()->availableGeometry();
    QVERIFY2(screen.contains(dialog->frameGeometry()),
             qPrintable(QStringLiteral("%1x%2").arg(dialog->width()).arg(dialog->height())));
    auto* close = Child<QPushButton>(*dialog, "closeButton");
    QVERIFY(screen.contains(QRect(close->mapToGlobal(QPoint()), close->size())));
    // As many rows as the screen allows: most of its height, more than a
    // dialog of three rows takes.
    QVERIFY2(dialog->height() >= screen.height() * 3 / 4,
             qPrintable(QString::number(dialog->height())));
    QVERIFY(few->height() < dialog->height());
    auto* table = Child<QTableView>(*dialog, "deviceTable");
    QVERIFY(table->rowAt(table->viewport()->height() - 1) > 10);
    // The outcome column is in view.
    QVERIFY(table->horizontalHeader()->sectionViewportPosition(FleetJobModel::kOutcome) <
            table->viewport()->width() - 40);
    // The operator may make it larger or smaller.
    QVERIFY(dialog->minimumWidth() < dialog->maximumWidth());
}

void FleetJobCommandTest::restartingDevicesStayListedAndMarkedUntilTheNextSearch() {
    // Sixty devices, each silent for a minute once it has taken an image.
    constexpr int kFleetSize = 60;
    std::vector<DeviceConfig> fleet = quorvel::GenerateDevices(kFleetSize);
    for (DeviceConfig& device : fleet)
        device.faults.restartAfterUploadMs = 60'000;
    quorvel::SimConfig settings;
    settings.uploadIdleMs = 1000;
    window_->StartFleet(fleet, settings);
    window_->Search();
    QTableView& list = *window_->List();
    QCOMPARE(list.model()->rowCount(), kFleetSize);

    // Five upgraded: not back when asked for their versions after the job.
    list.setFocus();
    QTest::keyClick(&list, Qt::Key_Home, Qt::ControlModifier);
    for (int row = 1; row < 5; ++row)
        QTest::keyClick(&list, Qt::Key_Down, Qt::ShiftModifier);
    std::vector<quorvel::MacBytes> upgraded;
    for (const QModelIndex& selected : list.selectionModel()->selectedRows())
        upgraded.push_back(ListedDevice(list, selected.row()).mac);
    QCOMPARE(upgraded.size(), std::size_t{5});
    UpgradeSelected(
        [](QDialog& dialog) {
            Child<QSpinBox>(dialog, "parallelSpin")->setValue(5);
            Child<QPushButton>(dialog, "startButton")->click();
            QVERIFY(static_cast<FleetJobDialog&>(dialog).HasRun());
            Child<QPushButton>(dialog, "closeButton")->click();
        },
        20'000);

    QCOMPARE(list.model()->rowCount(), kFleetSize);
    const auto isUpgraded = [&](int row) {
        return std::ranges::find(upgraded, ListedDevice(list, row).mac) != upgraded.end();
    };
    for (int row = 0; row < kFleetSize; ++row) {
        const QModelIndex cell = list.model()->index(row, 0);
        const bool marked = ListedDevice(list, row).hold == quorvel::DeviceHold::kRestarting;
        QCOMPARE(marked, isUpgraded(row));
        QCOMPARE(cell.data(Qt::FontRole).value<QFont>().italic(), isUpgraded(row));
        if (isUpgraded(row))
            QVERIFY(cell.data(Qt::ToolTipRole)
                        .toString()
                        .startsWith(QStringLiteral("Restarting after taking a firmware image")));
    }
    const QString activity =
        window_->Main()->findChild<QLabel*>(QStringLiteral("activityLabel"))->text();
    QVERIFY2(activity.startsWith(QStringLiteral(
                 "5 upgraded, 0 skipped, 0 failed; 5 restarting, not yet verified (")),
             qPrintable(activity));
    QCOMPARE(window_->Main()->findChild<QLabel*>(QStringLiteral("countLabel"))->text(),
             QStringLiteral("60 devices listed, 5 restarting, 5 selected"));

    // Four come back running the new image; the fifth never does. The
    // operator's next search tidies the list as any search does.
    for (DeviceConfig& device : fleet) {
        device.faults = {};
        if (std::ranges::find(upgraded, device.mac) != upgraded.end())
            device.firmware = "2.3.0";
    }
    std::erase_if(fleet, [&](const DeviceConfig& device) { return device.mac == upgraded[4]; });
    window_->StartFleet(fleet, settings);
    window_->Search();
    QCOMPARE(list.model()->rowCount(), kFleetSize - 1);
    int backWithNewVersion = 0;
    for (int row = 0; row < kFleetSize - 1; ++row) {
        QCOMPARE(ListedDevice(list, row).hold, quorvel::DeviceHold::kNone);
        QVERIFY(!list.model()->index(row, 0).data(Qt::FontRole).value<QFont>().italic());
        if (isUpgraded(row) && window_->Cell(row, DeviceListModel::kVersion) == "2.3.0")
            ++backWithNewVersion;
    }
    QCOMPARE(backWithNewVersion, 4);
    QCOMPARE(window_->Main()->findChild<QLabel*>(QStringLiteral("countLabel"))->text(),
             QStringLiteral("59 devices listed, 4 selected"));
}

void FleetJobCommandTest::aVerifiedRolloutLeavesEachRowWhatItsDeviceReported() {
    // Each restarts after the image: the first comes back running 2.3.0, the
    // second too but at another address, the third with the version it had.
    std::vector<DeviceConfig> fleet;
    for (std::uint8_t number = 1; number <= 3; ++number) {
        fleet.push_back(NumberedDevice(number));
        fleet.back().faults.restartAfterUploadMs = 300;
    }
    fleet[1].faults.movedAfterUpload = true;
    fleet[2].faults.fallbackAfterUpload = true;
    quorvel::SimConfig settings;
    settings.uploadIdleMs = 1000;
    settings.firmwareAfterUpload = "2.3.0";
    window_->StartFleet(fleet, settings);
    window_->Search();
    QTableView& list = *window_->List();
    QCOMPARE(list.model()->rowCount(), 3);
    SelectAll();
    std::uint64_t askedByTheJob = 0;
    UpgradeSelected(
        [&](QDialog& shown) {
            auto& dialog = static_cast<FleetJobDialog&>(shown);
            quorvel::FleetRollout quickLooks;
            quickLooks.lookPeriod = std::chrono::milliseconds(20);
            dialog.SetRolloutBase(quickLooks);
            Child<QLineEdit>(dialog, "expectEdit")->setText(QStringLiteral("2.3.0"));
            // 10 s on the window's clock, 2 s real: far beyond a 0.3-s restart.
            Child<QSpinBox>(dialog, "verifySpin")->setValue(10);
            Child<QSpinBox>(dialog, "parallelSpin")->setValue(3);
            Child<QPushButton>(dialog, "startButton")->click();
            QVERIFY(dialog.HasRun());
            askedByTheJob = window_->Fleet().Get().Stats().requestsAnswered;
            Child<QPushButton>(dialog, "closeButton")->click();
        },
        20'000);

    // The rows show what the job heard, with nothing asked after it.
    QCOMPARE(window_->Fleet().Get().Stats().requestsAnswered, askedByTheJob);
    QCOMPARE(list.model()->rowCount(), 3);
    const struct {
        QString name;
        QString address;
        QString version;
        quorvel::DeviceHold hold;
    } expected[] = {
        {"Quorvel-1", "127.0.0.11", "2.3.0", quorvel::DeviceHold::kNone},
        {"Quorvel-2", "127.100.0.12", "2.3.0", quorvel::DeviceHold::kNone},
        {"Quorvel-3", "127.0.0.13", "2.2.0", quorvel::DeviceHold::kNotVerified},
    };
    for (const auto& device : expected) {
        int row = 0;
        while (row < 3 && window_->Cell(row, DeviceListModel::kName) != device.name)
            ++row;
        QVERIFY2(row < 3, qPrintable(device.name));
        QCOMPARE(window_->Cell(row, DeviceListModel::kIp), device.address);
        QCOMPARE(window_->Cell(row, DeviceListModel::kVersion), device.version);
        QCOMPARE(ListedDevice(list, row).hold, device.hold);
        const QModelIndex cell = list.model()->index(row, 0);
        const bool marked = device.hold != quorvel::DeviceHold::kNone;
        QCOMPARE(cell.data(Qt::FontRole).value<QFont>().italic(), marked);
        QCOMPARE(cell.data(Qt::ToolTipRole).toString().startsWith(QStringLiteral("Not verified")),
                 marked);
    }
    QCOMPARE(window_->Main()->findChild<QLabel*>(QStringLiteral("countLabel"))->text(),
             QStringLiteral("3 devices listed, 1 not verified, 3 selected"));
}

QUORVEL_QTEST(FleetJobCommandTest)
#include "fleet_job_command_test.moc"

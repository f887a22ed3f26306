// The upgrade command of the main window against a simulated fleet: the open
// dialog, the password step, the progress dialog and what it reports.

#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <filesystem>
#include <memory>
#include <optional>

#include "file_dialog_answers.h"
#include "firmware/image_files.h"
#include "fleet_window.h"
#include "qt_test_registry.h"
#include "support/promptly.h"
#include "support/scratch_dir.h"
#include "support/unread_bytes.h"
#include "ui/password_dialog.h"
#include "ui/progress_dialog.h"
#include "window_system.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

// Numbers of the simulated devices that init starts. Each number goes to NumberedDevice, and the
// address in each trailing note is the one the tests select that device by.
constexpr std::uint8_t kPlainDevice = 1;     // 127.0.0.11, no password
constexpr std::uint8_t kRefusingDevice = 3;  // 127.0.0.13, refuses uploads
constexpr std::uint8_t kStallingDevice = 4;  // 127.0.0.14, stops reading the body
constexpr std::uint8_t kPausingDevice = 5;   // 127.0.0.15, stops reading for 3 s mid-body
// The pausing device is fifth in init's list (plain, password, refusing, stalling, pausing), so it
// is index 4 counted from zero. That index is how its upload record is read.
constexpr std::size_t kPausingIndex = 4;     // its place in the fleet

}  // namespace

class UpgradeCommandTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void withoutASelectedRowItWarnsAndOpensNothing();
    void theOpenDialogAsksForAHexFile();
    void cancellingTheOpenDialogEndsTheCommand();
    void upgradeSucceedsAndTheDeviceHoldsTheBody();
    void aRowWhoseAddressIsSharedSaysSoAndIsNotUpgraded();
    void eachFailureIsTold_data();
    void eachFailureIsTold();
    void cancellingThePasswordShowsNoProgress();
    void aPathWithSpacesAndNonAsciiLettersReachesTheUploadWhole();
    void aSecondUpgradeStartsAgainFromZero();
    void closingTheWindowDuringAnUpgradeStopsItAndCloses();
    void stopEndsTheUploadAndTheWindowStays();
    void theRowShowsWhatTheDeviceReportsOrThatItRestarts_data();
    void theRowShowsWhatTheDeviceReportsOrThatItRestarts();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Queues the open dialog's answer and, only when one is given, the password dialog's answer,
    // then runs the menu command. Every caller reads the outcome as soon as this returns.
    void Upgrade(const QString& file, std::optional<QString> password = std::nullopt);
    TfrmProgress* Progress() const { return window_->Forms().frmProgress(); }
    QString ProgressLabel() const {
        return Progress()->findChild<QLabel*>(QStringLiteral("Label1"))->text();
    }
    int ProgressBar() const {
        return Progress()->findChild<QProgressBar*>(QStringLiteral("ProgressBar1"))->value();
    }
    std::vector<std::uint8_t> WriteImage(const std::string& name, std::size_t bodySize);

    // Optional, so that init can build a fresh window and fleet for each test and cleanup can
    // destroy them before the scratch folder goes.
    std::optional<FleetWindow> window_;
    std::optional<ScratchDir> files_;
    // The body packed into image.hex by init, compared with what a device ends up holding. The
    // tests that write large.hex replace it.
    std::vector<std::uint8_t> body_;
    // The progress dialog when it came up, and when a message came.
    std::vector<QString> labelsAtShow_;
    QString labelAtMessage_;
    // Stays -1 until the first message arrives.
    int barAtMessage_ = -1;
};

void UpgradeCommandTest::init() {
    window_.emplace();
    DeviceConfig refusing = NumberedDevice(kRefusingDevice);
    refusing.faults.refuseUpload = true;
    DeviceConfig stalling = NumberedDevice(kStallingDevice);
    stalling.faults.stallBody = true;
    DeviceConfig pausing = NumberedDevice(kPausingDevice);
    pausing.ports = 8;
    pausing.faults.pauseBodyMs = 3000;
    // Every test shares uploadIdleMs 50 and bodies kept in memory, which is what lets LastBody
    // return what a device received.
    SimConfig settings;
    settings.uploadIdleMs = 50;
    settings.keepBodiesInMemory = true;
    window_->StartFleet({NumberedDevice(kPlainDevice), NumberedDevice(kPasswordDevice, "pw"),
                         std::move(refusing), std::move(stalling), std::move(pausing)},
                        settings);
    files_.emplace();
    // A body of 300000 bytes, written packed as image.hex.
    body_ = WriteImage("image.hex", 300'000);
    labelsAtShow_.clear();
    // The progress label and bar are captured at the moment each message is told, so tests can
    // check where the progress stood when the outcome came.
    window_->MessageSeam().SetOnMessage([this] {
        labelAtMessage_ = ProgressLabel();
        barAtMessage_ = ProgressBar();
    });
    // The Show event is watched, so labelsAtShow_ gets one entry each time the progress dialog
    // comes up.
    Progress()->installEventFilter(this);
}

void UpgradeCommandTest::cleanup() {
    // The filter comes off while the progress dialog still exists. Then the window and fleet are
    // destroyed, and the scratch files after them.
    Progress()->removeEventFilter(this);
    window_.reset();
    files_.reset();
}

bool UpgradeCommandTest::eventFilter(QObject* watched, QEvent* event) {
    // Read once the dialog has set itself up for the showing.
    if (watched == Progress() && event->type() == QEvent::Show)
        QTimer::singleShot(0, this, [this] { labelsAtShow_.push_back(ProgressLabel()); });
    // Returns false, so the dialog still receives its Show event.
    return false;
}

std::vector<std::uint8_t> UpgradeCommandTest::WriteImage(const std::string& name,
                                                         std::size_t bodySize) {
    // The unpacked body is returned for comparison, while the file on disk holds it in the form
    // PackedImage gives it.
    auto body = PatternBytes(bodySize, static_cast<std::uint32_t>(bodySize));
    WriteBytes(files_->Path() / name, PackedImage(body));
    return body;
}

void UpgradeCommandTest::Upgrade(const QString& file, std::optional<QString> password) {
    window_->Dialogs().QueueAnswer(ChooseFile(file));
    if (password)
        window_->Dialogs().QueueAnswer(TypeAnswer(*password));
    window_->Main()->mnuUpgradeClick();
}

void UpgradeCommandTest::withoutASelectedRowItWarnsAndOpensNothing() {
    // No device is selected after init, so the command stops at its warning and no dialog is
    // shown.
    window_->Main()->mnuUpgradeClick();
    QCOMPARE(window_->Messages(), std::vector<QString>{"Select a Quorvel device to upgrade!"});
    QVERIFY(window_->Dialogs().Shown().empty());
}

void UpgradeCommandTest::theOpenDialogAsksForAHexFile() {
    QVERIFY(window_->SelectDevice(QStringLiteral("127.0.0.11")));
    QString title;
    QStringList filters;
    QString selectedFilter;
    // The queued answer reads the file dialog's title and filters, then rejects it, which ends the
    // command after that one dialog.
    window_->Dialogs().QueueAnswer([&](QDialog& dialog) {
        // The first dialog the command shows is the open dialog, so the cast to QFileDialog holds.
        auto& files = static_cast<QFileDialog&>(dialog);
        title = files.windowTitle();
        filters = files.nameFilters();
        selectedFilter = files.selectedNameFilter();
        files.reject();
    });
    window_->Main()->mnuUpgradeClick();
    QCOMPARE(window_->Dialogs().Shown(), std::vector<QString>{"filedlg"});
    QCOMPARE(title, QStringLiteral("Open firmware file"));
    // The filters are compared exactly, spacing included, and the hex filter must be the one
    // selected.
    QCOMPARE(filters, (QStringList{"Hex files(*.hex)", "All files (*)"}));
    QCOMPARE(selectedFilter, QStringLiteral("Hex files(*.hex)"));
}

void UpgradeCommandTest::cancellingTheOpenDialogEndsTheCommand() {
    // The second device, the one a later test upgrades with the password "pw". Cancelling the file
    // choice must end the command before any password step.
    QVERIFY(window_->SelectDevice(QStringLiteral("127.0.0.12")));
    // Whatever the password field holds stays there.
    auto* passwordField =
        window_->Forms().frmPasswd()->findChild<QLineEdit*>(QStringLiteral("Edit1"));
    passwordField->setText(QStringLiteral("left"));
    window_->Dialogs().QueueAnswer(CancelAnswer());
    window_->Main()->mnuUpgradeClick();
    QCOMPARE(window_->Dialogs().Shown(), std::vector<QString>{"filedlg"});
    QVERIFY(window_->Messages().empty());
    // No progress dialog was shown and no message was told.
    QVERIFY(labelsAtShow_.empty());
    QCOMPARE(passwordField->text(), QStringLiteral("left"));
}

void UpgradeCommandTest::aRowWhoseAddressIsSharedSaysSoAndIsNotUpgraded() {
    // A fifth device holds the first one's address too.
    DeviceConfig misconfigured = NumberedDevice(5);
    misconfigured.ip = Ipv4Bytes{127, 0, 0, 11};
    misconfigured.ports = 8;
    // The new list takes the place of init's fleet, leaving three devices, two of which answer
    // 127.0.0.11.
    window_->StartFleet({NumberedDevice(kPlainDevice), NumberedDevice(kPasswordDevice, "pw"),
                         std::move(misconfigured)});
    QVERIFY(window_->SelectDevice(QStringLiteral("127.0.0.12")));
    QTableView* list = window_->List();
    QCOMPARE(list->model()->rowCount(), 3);
    int sharing = 0;
    for (int row = 0; row < list->model()->rowCount(); ++row) {
        // Column 3 holds the address.
        const bool shared = window_->Cell(row, 3) == QStringLiteral("127.0.0.11");
        sharing += shared ? 1 : 0;
        for (int column = 0; column < list->model()->columnCount(); ++column) {
            // Every cell of a sharing row carries the same tooltip, giving the count and both
            // hardware addresses. Every cell of any other row has an empty tooltip.
            const QString tip = list->model()->index(row, column).data(Qt::ToolTipRole).toString();
            if (!shared) {
                QVERIFY(tip.isEmpty());
                continue;
            }
            QVERIFY2(tip.startsWith(QStringLiteral("127.0.0.11 is answered by 2 devices: ")),
                     qPrintable(tip));
            QVERIFY(tip.contains(QStringLiteral("02-51-00-00-00-01")));
            QVERIFY(tip.contains(QStringLiteral("02-51-00-00-00-05")));
        }
    }
    // Both rows with the shared address were found.
    QCOMPARE(sharing, 2);

    // One of the two rows with the shared address is selected, and the command must refuse it.
    list->selectRow(window_->RowOfAddress(QStringLiteral("127.0.0.11")));
    window_->Main()->mnuUpgradeClick();
    QCOMPARE(window_->Messages(),
             std::vector<QString>{"127.0.0.11 is answered by 2 devices: not upgraded"});
    // Refused before the open dialog, the password and any upload.
    QVERIFY(window_->Dialogs().Shown().empty());
    QVERIFY(!Progress()->isVisible());
    // Not one connection reached the fleet's upload side.
    QCOMPARE(window_->Fleet().Get().Uploads().Stats().connections, std::uint64_t{0});
}

void UpgradeCommandTest::upgradeSucceedsAndTheDeviceHoldsTheBody() {
    QVERIFY(window_->SelectDevice(QStringLiteral("127.0.0.11")));
    const int row = window_->SelectedRow();
    // The answer count is read before the upgrade, so the check after it is a difference of
    // exactly 3.
    const std::uint64_t asked = window_->Fleet().Get().Stats().requestsAnswered;
    Upgrade(FromPath(files_->Path() / "image.hex"));
    // The device is asked again afterwards, so its row shows the version it
    // now reports: a look-up by address, which asks three times in its window.
    QCOMPARE(window_->Fleet().Get().Stats().requestsAnswered, asked + 3);
    // The question names the device, its address, its hardware address and the file's name,
    // without the folder.
    QCOMPARE(window_->MessageSeam().Questions(),
             std::vector<QString>{QStringLiteral(
                 "Upgrade Quorvel-1 (127.0.0.11, 02-51-00-00-00-01) with image.hex?")});
    QCOMPARE(window_->Messages(), std::vector<QString>{"Firmware upgrade successful!"});
    // When the success message came, the label read "%100", with the sign first and the bar at
    // 100. When the dialog first showed, the label read "0%".
    QCOMPARE(labelAtMessage_, QStringLiteral("%100"));
    QCOMPARE(barAtMessage_, 100);
    QCOMPARE(labelsAtShow_, std::vector<QString>{"0%"});
    QVERIFY(!Progress()->isVisible());
    // Index 0 is the plain device, the first in the fleet, and it holds the body byte for byte.
    QCOMPARE(window_->Fleet().Get().Uploads().LastBody(0), body_);
    // The list and its selection are left as they were.
    QCOMPARE(window_->SelectedRow(), row);
    // All five of init's devices are still listed.
    QCOMPARE(window_->List()->model()->rowCount(), 5);
    // The status bar tells the outcome, with the time of day, in place of
    // the progress texts of the upload and of the look-up after it.
    const QString activity =
        window_->Main()->findChild<QLabel*>(QStringLiteral("activityLabel"))->text();
    QVERIFY2(
        QRegularExpression(QStringLiteral(R"(^Firmware upgrade successful! \(\d\d:\d\d:\d\d\)$)"))
            .match(activity)
            .hasMatch(),
        qPrintable(activity));
}

// A null password means no password answer is queued. A null label means the label's value is not
// fixed, only its form.
void UpgradeCommandTest::eachFailureIsTold_data() {
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("label");
    QTest::newRow("no file") << "127.0.0.11"
                             << "missing.hex" << QString() << "File does not exist!"
                             << "0%";
    QTest::newRow("bad file") << "127.0.0.11"
                              << "bad.hex" << QString() << "Unknown file format!"
                              << "0%";
    // A refused connection ends the wait before any report.
    QTest::newRow("connect") << "127.0.0.13"
                             << "image.hex" << QString() << "Connect device error!"
                             << "0%";
    // The device drops the connection somewhere in the body: the bar stays
    // where the last report left it.
    QTest::newRow("wrong password") << "127.0.0.12"
                                    << "image.hex"
                                    << "wrong"
                                    << "File tramsmit error or password error!" << QString();
}

void UpgradeCommandTest::eachFailureIsTold() {
    QFETCH(QString, device);
    QFETCH(QString, file);
    QFETCH(QString, password);
    QFETCH(QString, message);
    QFETCH(QString, label);
    // bad.hex is written for every row, but only the bad file row chooses it.
    files_->WriteFile("bad.hex", "this is not a firmware image");
    QVERIFY(window_->SelectDevice(device));
    Upgrade(FromPath(files_->Path() / file.toStdString()),
            password.isNull() ? std::nullopt : std::optional<QString>(password));
    QCOMPARE(window_->Messages(), std::vector<QString>{message});
    QCOMPARE(window_->MessageSeam().Messages().front().kind, MessageKind::kWarning);
    // On a dropped connection the bar is below 100. The label shows either that value in the
    // dialog's sign-first form, for example "%42" for a bar at 42, or still "0%" if no report came
    // before the drop.
    if (label.isNull()) {
        QVERIFY(barAtMessage_ < 100);
        const QString reported = QStringLiteral("%%1").arg(barAtMessage_);
        QVERIFY2(labelAtMessage_ == reported || labelAtMessage_ == QStringLiteral("0%"),
                 qPrintable(labelAtMessage_));
    } else {
        // Failures before any report leave both the label and the bar at zero.
        QCOMPARE(labelAtMessage_, label);
        QCOMPARE(barAtMessage_, 0);
    }
    QVERIFY(!Progress()->isVisible());
    // Index 1 is the password device. It holds no body: for three rows it was never the target,
    // and for the fourth it took the wrong password.
    QVERIFY(!window_->Fleet().Get().Uploads().LastBody(1).has_value());
}

void UpgradeCommandTest::cancellingThePasswordShowsNoProgress() {
    QVERIFY(window_->SelectDevice(QStringLiteral("127.0.0.12")));
    window_->Dialogs().QueueAnswer(ChooseFile(FromPath(files_->Path() / "image.hex")));
    window_->Dialogs().QueueAnswer(CancelAnswer());
    window_->Main()->mnuUpgradeClick();
    // Both dialogs were shown, yet the progress dialog never came up and nothing was told.
    QCOMPARE(window_->Dialogs().Shown(), (std::vector<QString>{"filedlg", "TfrmPasswd"}));
    QVERIFY(labelsAtShow_.empty());
    QVERIFY(window_->Messages().empty());

    // With the password it goes through.
    Upgrade(FromPath(files_->Path() / "image.hex"), QStringLiteral("pw"));
    QCOMPARE(window_->Messages(), std::vector<QString>{"Firmware upgrade successful!"});
    // Index 1, the password device, now holds the body.
    QCOMPARE(window_->Fleet().Get().Uploads().LastBody(1), body_);
}

void UpgradeCommandTest::aPathWithSpacesAndNonAsciiLettersReachesTheUploadWhole() {
    const std::filesystem::path folder =
        files_->Path() / std::filesystem::u8path("Firmware für Zürich");
    std::filesystem::create_directory(folder);
    // A body of 5000 bytes, written in the folder that was just made.
    const auto body = WriteImage("Firmware für Zürich/Prüfung Ω 2.hex", 5000);
    QVERIFY(window_->SelectDevice(QStringLiteral("127.0.0.11")));
    Upgrade(QString::fromUtf8((folder / std::filesystem::u8path("Prüfung Ω 2.hex")).c_str()));
    QCOMPARE(window_->Messages(), std::vector<QString>{"Firmware upgrade successful!"});
    // The device holds exactly this file's body, so the path with spaces and non-ASCII letters
    // reached the upload unchanged.
    QCOMPARE(window_->Fleet().Get().Uploads().LastBody(0), body);
}

// A failed upgrade followed by a good one. Each showing of the progress dialog starts at "0%",
// whatever the failed attempt reached.
void UpgradeCommandTest::aSecondUpgradeStartsAgainFromZero() {
    QVERIFY(window_->SelectDevice(QStringLiteral("127.0.0.12")));
    Upgrade(FromPath(files_->Path() / "image.hex"), QStringLiteral("wrong"));
    Upgrade(FromPath(files_->Path() / "image.hex"), QStringLiteral("pw"));
    QCOMPARE(window_->Messages(), (std::vector<QString>{"File tramsmit error or password error!",
                                                        "Firmware upgrade successful!"}));
    QCOMPARE(labelsAtShow_, (std::vector<QString>{"0%", "0%"}));
}

void UpgradeCommandTest::closingTheWindowDuringAnUpgradeStopsItAndCloses() {
    // 8 MiB, that is 8388608 bytes, so the upload is still under way when the pausing device stops
    // reading.
    body_ = WriteImage("large.hex", 8 * 1024 * 1024);
    QVERIFY(window_->SelectDevice(QStringLiteral("127.0.0.15")));
    // Started just before the close. If it is still invalid afterwards, the close never happened
    // before the command returned.
    QElapsedTimer sinceClose;
    // Half a real second: the device holds the upload mid-body.
    QTimer::singleShot(500, window_->Main(), [&] {
        sinceClose.start();
        CloseFromWindowSystem(window_->Main());
    });
    // Returns only after the command has ended, which here is because of the close.
    Upgrade(FromPath(files_->Path() / "large.hex"));
    // Well before the device's pause of 3 s would have let the upload go on.
    QVERIFY2(sinceClose.isValid() && sinceClose.elapsed() < test::kPromptly.count(),
             qPrintable(QString::number(sinceClose.elapsed())));
    // A close tells the operator nothing and leaves no progress dialog showing.
    QVERIFY(window_->Messages().empty());
    QVERIFY(!Progress()->isVisible());
    // QTRY_VERIFY retries, allowing the main window to go away after the command returns.
    QTRY_VERIFY(!window_->Main()->isVisible());
    // The upload was reset: the device holds no image from it.
    QVERIFY(!window_->Fleet().Get().Uploads().LastBody(kPausingIndex));
}

// Stop is clicked only once bytes wait unread at the pausing device, so the upload is known to be
// stopped partway through the body.
void UpgradeCommandTest::stopEndsTheUploadAndTheWindowStays() {
    body_ = WriteImage("large.hex", 8 * 1024 * 1024);
    QVERIFY(window_->SelectDevice(QStringLiteral("127.0.0.15")));
    // Once the device holds the upload mid-body: it has stopped reading,
    // and body bytes sent since wait in its connection.
    QTimer poll;
    connect(&poll, &QTimer::timeout, window_->Main(), [&] {
        // Polled every 10 ms, reading the unread bytes held for that device's address on the
        // fleet's port until they reach kHeldBodyBytes.
        if (UnreadBytesAt(Ipv4Bytes{127, 0, 0, 15}, window_->Fleet().Port()) < kHeldBodyBytes)
            return;
        // The poll stops before the click, so the button is clicked only once.
        poll.stop();
        ClickThroughWindowSystem(Progress()->findChild<QPushButton*>(QStringLiteral("btnStop")));
    });
    poll.start(10);
    Upgrade(FromPath(files_->Path() / "large.hex"));
    QCOMPARE(window_->Messages().size(), std::size_t{1});
    const QString told = window_->Messages()[0];
    // The count sent may have any number of digits, but the total must be the whole 8388608-byte
    // body.
    QVERIFY2(
        QRegularExpression(QStringLiteral("^Upgrade stopped after [0-9]+ of 8388608 bytes: the "
                                          "device may hold part of the image\\.$"))
            .match(told)
            .hasMatch(),
        qPrintable(told));
    QVERIFY(!Progress()->isVisible());
    // Unlike a close, Stop leaves the main window open.
    QVERIFY(window_->Main()->isVisible());
    // The pausing device holds no image from the stopped upload.
    QVERIFY(!window_->Fleet().Get().Uploads().LastBody(kPausingIndex));
}

void UpgradeCommandTest::theRowShowsWhatTheDeviceReportsOrThatItRestarts_data() {
    QTest::addColumn<std::uint32_t>("restartMs");
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("marked");
    QTest::addColumn<QString>("outcome");
    // With restartMs 0 the device answers at once and its row shows 2.3.0, the firmware set for
    // after an upload. With 60000 it is still restarting, so the row keeps 2.2.0, in italics and
    // with a tooltip.
    QTest::newRow("back at once") << std::uint32_t{0} << "2.3.0" << false
                                  << "Firmware upgrade successful!";
    QTest::newRow("restarting") << std::uint32_t{60'000} << "2.2.0" << true
                                << "Firmware upgrade successful! Quorvel-1 (127.0.0.11) is "
                                   "restarting, not yet verified.";
}

void UpgradeCommandTest::theRowShowsWhatTheDeviceReportsOrThatItRestarts() {
    QFETCH(std::uint32_t, restartMs);
    QFETCH(QString, version);
    QFETCH(bool, marked);
    QFETCH(QString, outcome);
    DeviceConfig upgraded = NumberedDevice(kPlainDevice);
    upgraded.faults.restartAfterUploadMs = restartMs;
    SimConfig settings;
    settings.uploadIdleMs = 50;
    settings.firmwareAfterUpload = "2.3.0";
    // This fleet takes the place of init's, leaving two devices, and the plain one restarts
    // restartMs after an upload.
    window_->StartFleet({std::move(upgraded), NumberedDevice(kPasswordDevice, "pw")}, settings);
    QVERIFY(window_->SelectDevice(QStringLiteral("127.0.0.11")));
    Upgrade(FromPath(files_->Path() / "image.hex"));

    QCOMPARE(window_->List()->model()->rowCount(), 2);
    const int row = window_->RowOfAddress(QStringLiteral("127.0.0.11"));
    // Column 5 holds the version.
    QCOMPARE(window_->Cell(row, 5), version);
    const QModelIndex cell = window_->List()->model()->index(row, 0);
    // Only a restarting row gets an italic first cell and a tooltip that starts with the restart
    // note.
    QCOMPARE(cell.data(Qt::FontRole).value<QFont>().italic(), marked);
    QCOMPARE(cell.data(Qt::ToolTipRole)
                 .toString()
                 .startsWith(QStringLiteral("Restarting after taking a firmware image")),
             marked);
    const QString activity =
        window_->Main()->findChild<QLabel*>(QStringLiteral("activityLabel"))->text();
    // The outcome is escaped because it holds characters a regular expression reads specially,
    // such as the dots and parentheses of the address.
    QVERIFY2(
        QRegularExpression(
            QStringLiteral(R"(^%1 \(\d\d:\d\d:\d\d\)$)").arg(QRegularExpression::escape(outcome)))
            .match(activity)
            .hasMatch(),
        qPrintable(activity));

    // The operator's next search: a device still restarting leaves the list.
    window_->Search();
    // A device still restarting does not answer the search, which leaves 1 row instead of 2.
    QCOMPARE(window_->List()->model()->rowCount(), marked ? 1 : 2);
}

QUORVEL_QTEST(UpgradeCommandTest)
#include "upgrade_command_test.moc"

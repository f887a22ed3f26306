// The progress dialog with an upgrade of the test's making: what it shows
// while the upgrade reports, and when and how it tells the outcome.

#include "ui/progress_dialog.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "main_form_for_test.h"
#include "qt_test_registry.h"
#include "ui/message_box.h"
#include "ui/operation_runner.h"
#include "window_system.h"

using namespace quorvel;

namespace {

// What the dialog showed at one moment.
struct Shown {
    // The label text and the bar value, as read together by Now.
    QString label;
    // The bar starts at -1, so a Shown that was never captured differs from any value the bar can
    // show.
    int bar = -1;
    // The defaulted equality compares both fields, and QCOMPARE and the vector comparison rely on
    // it.
    bool operator==(const Shown&) const = default;
};

}  // namespace

class ProgressDialogTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void takesItsPlaceAndSize();
    void showsEachNewPercentageWithTheSignFirst();
    void successShowsTheFullBarFor200msBeforeTheMessage_data();
    void successShowsTheFullBarFor200msBeforeTheMessage();
    void eachFailureIsToldAtOnceWithTheBarWhereItWas_data();
    void eachFailureIsToldAtOnceWithTheBarWhereItWas();
    void theUpgradeGetsTheFilledInTextsAndThePasswordIsWipedAfterwards();
    void stopEscOrACloseEndsTheUpgradeAndSaysSo_data();
    void stopEscOrACloseEndsTheUpgradeAndSaysSo();
    void aNewShowingStartsAgainFromZero();

private:
    // The upgrade reports these percentages on the worker thread, each
    // delay apart, then gives result, confirmed by the device or not.
    void SetUpgrade(std::vector<int> reports, DevResult result,
                    std::chrono::milliseconds delay = std::chrono::milliseconds(5),
                    bool confirmed = true);
    // Shows the dialog modally until it closes itself.
    void Run();
    QLabel* Label() const { return dialog_->findChild<QLabel*>(QStringLiteral("Label1")); }
    QProgressBar* Bar() const {
        return dialog_->findChild<QProgressBar*>(QStringLiteral("ProgressBar1"));
    }
    // Reads both widgets at once; it is called only from the interface thread.
    Shown Now() const { return {Label()->text(), Bar()->value()}; }

    std::unique_ptr<QMainWindow> mainForm_;
    std::unique_ptr<TfrmProgress> dialog_;
    // While the seam exists, messages are recorded rather than shown, and its callback snapshots
    // the dialog at the moment each message is told.
    std::unique_ptr<MessageBoxSeam> messages_;
    // The upgrades built here do their work through this runner, and the stop test connects the
    // dialog's StopRequested to it.
    OperationRunner runner_;
    // The dialog as it was when the upgrade returned, and when the message came.
    Shown atEnd_;
    // Compared with atEnd_: equal for a failure told at once, different after the full-bar wait on
    // success.
    Shown atMessage_;
    // Whether the dialog let its events run between the upgrade's return
    // and the message: a wait on the full bar does, a message told at once
    // does not.
    bool eventsRanAfterEnd_ = false;
    bool eventsRanBeforeMessage_ = false;
    // Started when the upgrade returns, and read when the message comes, for the 200 ms check.
    QElapsedTimer sinceEnd_;
    // A value of -1 means that no message has come since Run began.
    qint64 messageAfterEndMs_ = -1;
};

void ProgressDialogTest::init() {
    mainForm_ = ShowMainForm();
    dialog_ = std::make_unique<TfrmProgress>(mainForm_.get());
    messages_ = std::make_unique<MessageBoxSeam>();
    // At each message this records the dialog's state, whether the single-shot posted at the
    // upgrade's return has already run, and how long has passed since that return.
    messages_->SetOnMessage([this] {
        atMessage_ = Now();
        eventsRanBeforeMessage_ = eventsRanAfterEnd_;
        messageAfterEndMs_ = sinceEnd_.elapsed();
    });
}

void ProgressDialogTest::cleanup() {
    // Teardown frees the seam first, then the dialog, then the main form.
    messages_.reset();
    dialog_.reset();
    mainForm_.reset();
}

void ProgressDialogTest::SetUpgrade(std::vector<int> reports, DevResult result,
                                    std::chrono::milliseconds delay, bool confirmed) {
    // Everything is captured by value, so each upgrade keeps its own reports and result. The
    // dialog calls it with the IP, the file, the password, a progress callback and a receipt.
    dialog_->SetUpgrade([this, reports, result, delay, confirmed](
                            const QString&, const QString&, std::string_view,
                            const ProgressCallback& progress, UploadReceipt& receipt) {
        // The receipt is set before the work starts, so the dialog sees it whatever the outcome.
        receipt.confirmed = confirmed;
        // The runner is idle here, so Run gives a value. Meanwhile the interface thread keeps
        // handling the progress the worker reports.
        const DevResult outcome = *runner_.Run([&](std::stop_token) {
            for (const int percent : reports) {
                std::this_thread::sleep_for(delay);
                // This callback is called on the worker thread, between delays.
                progress(percent);
            }
            return result;
        });
        // This snapshot is taken right as the upgrade returns, before the dialog reacts to the
        // result.
        atEnd_ = Now();
        sinceEnd_.start();
        eventsRanAfterEnd_ = false;
        // The single-shot can only run if the dialog lets the event loop turn before telling its
        // message, so eventsRanAfterEnd_ records whether it did.
        QTimer::singleShot(0, dialog_.get(), [this] { eventsRanAfterEnd_ = true; });
        return outcome;
    });
}

void ProgressDialogTest::Run() {
    // These are reset so that values from an earlier Run in the same test do not carry into this
    // one.
    eventsRanBeforeMessage_ = false;
    messageAfterEndMs_ = -1;
    // exec returns once the dialog closes itself after the upgrade. Every test expects Accepted,
    // even after a failure or a stop.
    dialog_->exec();
    QVERIFY(!dialog_->isVisible());
    QCOMPARE(dialog_->result(), int(QDialog::Accepted));
}

void ProgressDialogTest::takesItsPlaceAndSize() {
    QVERIFY(dialog_->windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(Bar()->maximum(), 100);
    // Centred over the main window, as every dialog is, and laid out as
    // designed.
    SetUpgrade({}, DEV_CONNECT_ERROR);
    QPoint shownAt;
    QSize shownSize;
    QRect bar;
    QPoint label;
    // A zero-delay single-shot runs once exec's loop is going, when the dialog is shown and laid
    // out.
    QTimer::singleShot(0, dialog_.get(), [&] {
        shownAt = dialog_->frameGeometry().topLeft();
        shownSize = dialog_->size();
        bar = QRect(Bar()->mapTo(dialog_.get(), QPoint(0, 0)), Bar()->size());
        label = Label()->mapTo(dialog_.get(), QPoint(0, 0));
    });
    Run();
    QCOMPARE(shownSize, QSize(326, 112));
    QCOMPARE(bar, QRect(16, 40, 289, 18));
    QCOMPARE(label, QPoint(136, 24));
    // With the main form at (100, 50) and 500 by 400, the top left is (100 + 87, 50 + 144) = (187,
    // 194).
    QCOMPARE(shownAt, QPoint(100 + (500 - 326) / 2, 50 + (400 - 112) / 2));
}

void ProgressDialogTest::showsEachNewPercentageWithTheSignFirst() {
    // Reports come once per block of the image: the dialog follows each new
    // percentage once, and a label seen at each step shows it.
    SetUpgrade({0, 0, 1, 1, 1, 37, 37, 99, 99}, DEV_TRANSFER_ERROR);
    // Nine reports hold only four distinct percentages (0, 1, 37 and 99), so exactly four signals
    // must come.
    QSignalSpy steps(dialog_.get(), &TfrmProgress::UpgradeProgressed);
    std::vector<Shown> seen;
    // The connection is queued so that each snapshot is taken after the dialog has handled the
    // step, not during the emission.
    QObject::connect(
        dialog_.get(), &TfrmProgress::UpgradeProgressed, dialog_.get(),
        [&] { seen.push_back(Now()); }, Qt::QueuedConnection);
    Shown atShow;
    QTimer::singleShot(0, dialog_.get(), [&] { atShow = Now(); });
    Run();
    // Before any report the label reads 0% with the sign last; each report then shows the sign
    // first, for example %37.
    QCOMPARE(atShow, (Shown{"0%", 0}));
    QCOMPARE(steps.size(), 4);
    QCOMPARE(seen, (std::vector<Shown>{{"%0", 0}, {"%1", 1}, {"%37", 37}, {"%99", 99}}));
    // The layout follows the last text once its posted request is handled.
    QTRY_VERIFY(Label()->width() >= Label()->sizeHint().width());
}

void ProgressDialogTest::successShowsTheFullBarFor200msBeforeTheMessage_data() {
    QTest::addColumn<bool>("confirmed");
    QTest::addColumn<QString>("message");
    QTest::newRow("confirmed") << true << QStringLiteral("Firmware upgrade successful!");
    QTest::newRow("taken in silence")
        << false
        << QStringLiteral(
               "Firmware upgrade successful! (the device did not confirm it within 20 s)");
}

void ProgressDialogTest::successShowsTheFullBarFor200msBeforeTheMessage() {
    QFETCH(bool, confirmed);
    QFETCH(QString, message);
    // Reports stop at 99, so the 100 on the bar at the message can only come from the dialog.
    SetUpgrade({0, 50, 99}, DEV_OK, std::chrono::milliseconds(5), confirmed);
    Run();
    // At return the bar still shows the last report; by the time of the message it is full.
    QCOMPARE(atEnd_, (Shown{"%99", 99}));
    QCOMPARE(atMessage_, (Shown{"%100", 100}));
    // Events ran in between, so the dialog waited inside its loop, and the message came at least
    // 200 ms after the return.
    QVERIFY(eventsRanBeforeMessage_);
    QVERIFY2(messageAfterEndMs_ >= 200, qPrintable(QString::number(messageAfterEndMs_)));
    QCOMPARE(messages_->Messages().size(), 1u);
    QCOMPARE(messages_->Messages().front().text, message);
    QCOMPARE(messages_->Messages().front().kind, MessageKind::kInformation);
}

void ProgressDialogTest::eachFailureIsToldAtOnceWithTheBarWhereItWas_data() {
    QTest::addColumn<std::vector<int>>("reports");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("label");
    // An image that fails its tests never reaches the device: no report.
    QTest::newRow("no file") << std::vector<int>{} << int(DEV_NO_FILE)
                             << QStringLiteral("File does not exist!") << QStringLiteral("0%");
    QTest::newRow("bad file") << std::vector<int>{} << int(DEV_BAD_FILE)
                              << QStringLiteral("Unknown file format!") << QStringLiteral("0%");
    // A single report of 0 turns the initial 0% into %0, which stays because the failure is told
    // at once.
    QTest::newRow("connect") << std::vector<int>{0} << int(DEV_CONNECT_ERROR)
                             << QStringLiteral("Connect device error!") << QStringLiteral("%0");
    QTest::newRow("transfer") << std::vector<int>{0, 12} << int(DEV_TRANSFER_ERROR)
                              << QStringLiteral("File tramsmit error or password error!")
                              << QStringLiteral("%12");
    // Results an upgrade never gives, and a stop, end the dialog silently.
    QTest::newRow("denied") << std::vector<int>{0} << int(DEV_DENIED) << QString()
                            << QStringLiteral("%0");
    // With no reports, the label keeps the 0% it had when shown.
    QTest::newRow("no answer") << std::vector<int>{} << int(DEV_NO_ANSWER) << QString()
                               << QStringLiteral("0%");
    QTest::newRow("stopped") << std::vector<int>{0, 5} << int(DEV_STOPPED) << QString()
                             << QStringLiteral("%5");
}

void ProgressDialogTest::eachFailureIsToldAtOnceWithTheBarWhereItWas() {
    QFETCH(std::vector<int>, reports);
    QFETCH(int, result);
    QFETCH(QString, message);
    QFETCH(QString, label);
    // Results travel through the table as int and are cast back here.
    SetUpgrade(reports, static_cast<DevResult>(result));
    Run();
    QCOMPARE(Label()->text(), label);
    QCOMPARE(dialog_->LastResult(), static_cast<DevResult>(result));
    // An empty message marks the silent rows, which must record no message at all.
    if (message.isEmpty()) {
        QVERIFY(messages_->Messages().empty());
        return;
    }
    QCOMPARE(messages_->Messages().size(), 1u);
    QCOMPARE(messages_->Messages().front().text, message);
    QCOMPARE(messages_->Messages().front().kind, MessageKind::kWarning);
    // The state at the message equals the state at return, so there was neither a full bar nor a
    // wait.
    QCOMPARE(atMessage_, atEnd_);
    QCOMPARE(atMessage_.label, label);
    QVERIFY(!eventsRanBeforeMessage_);
}

void ProgressDialogTest::theUpgradeGetsTheFilledInTextsAndThePasswordIsWipedAfterwards() {
    QString ip;
    QString file;
    std::string password;
    // The lambda records what the dialog passes, then fails at once so that exec ends quickly.
    dialog_->SetUpgrade([&](const QString& i, const QString& f, std::string_view p,
                            const ProgressCallback&, UploadReceipt&) {
        ip = i;
        file = f;
        // The password is copied out of the string_view during the call, because the view need not
        // outlive it.
        password = p;
        return DEV_CONNECT_ERROR;
    });
    dialog_->UpgradeIp = QStringLiteral("127.0.0.12");
    // The spaces and non-ASCII letters check that the path reaches the upgrade unchanged.
    dialog_->UpgradeFile = QStringLiteral("/tmp/a folder/Prüfung ÄÖ.hex");
    dialog_->UpgradePassword = DevicePassword("s3cret");
    Run();
    QCOMPARE(ip, QStringLiteral("127.0.0.12"));
    QCOMPARE(file, QStringLiteral("/tmp/a folder/Prüfung ÄÖ.hex"));
    QCOMPARE(password, std::string("s3cret"));
    // Once the upgrade has run, the dialog's stored password is empty.
    QVERIFY(dialog_->UpgradePassword.Text().empty());
}

void ProgressDialogTest::stopEscOrACloseEndsTheUpgradeAndSaysSo_data() {
    QTest::addColumn<QString>("by");
    QTest::newRow("Stop") << "Stop";
    QTest::newRow("Esc") << "Esc";
    QTest::newRow("window manager's close") << "close";
}

void ProgressDialogTest::stopEscOrACloseEndsTheUpgradeAndSaysSo() {
    QFETCH(QString, by);
    // Stop, Esc and a close from the window system all reach the runner only through this
    // connection.
    connect(dialog_.get(), &TfrmProgress::StopRequested, &runner_, &OperationRunner::RequestStop);
    bool stopped = false;
    dialog_->SetUpgrade([this, &stopped](const QString&, const QString&, std::string_view,
                                         const ProgressCallback& progress, UploadReceipt&) {
        return *runner_.Run([&](std::stop_token stop) {
            progress(10);
            // An upload that goes on until stopped, for 10 s at most.
            for (int wait = 0; wait < 1000 && !stop.stop_requested(); ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            stopped = stop.stop_requested();
            return stopped ? DEV_STOPPED : DEV_OK;
        });
    });
    // The dialog stays up until the upgrade has ended.
    bool visibleAfterAsking = false;
    // At 100 ms the upload is in its wait loop, and each way of asking to stop goes through the
    // window system or the keyboard.
    QTimer::singleShot(100, dialog_.get(), [&] {
        if (by == QStringLiteral("Stop"))
            ClickThroughWindowSystem(dialog_->findChild<QPushButton*>(QStringLiteral("btnStop")));
        else if (by == QStringLiteral("Esc"))
            QTest::keyClick(dialog_->windowHandle(), Qt::Key_Escape);
        else
            CloseFromWindowSystem(dialog_.get());
        // This is read straight after asking: the dialog must still be up, because the worker only
        // notices the stop at its next 10 ms check.
        visibleAfterAsking = dialog_->isVisible();
    });
    Run();
    QVERIFY(stopped);
    QVERIFY(visibleAfterAsking);
    // Unlike the silent stopped row above, a stop asked for from the dialog is told in one
    // message.
    QCOMPARE(messages_->Messages().size(), 1u);
    QCOMPARE(messages_->Messages()[0].text, QStringLiteral("Upgrade stopped."));
}

void ProgressDialogTest::aNewShowingStartsAgainFromZero() {
    SetUpgrade({0, 64}, DEV_TRANSFER_ERROR);
    Run();
    // After a run the dialog keeps its last label and bar until it is shown again.
    QCOMPARE(Now(), (Shown{"%64", 64}));
    SetUpgrade({}, DEV_BAD_FILE);
    Run();
    // At the second showing, with no reports, the bar and label are back at zero when the message
    // comes.
    QCOMPARE(atMessage_, (Shown{"0%", 0}));
}

QUORVEL_QTEST(ProgressDialogTest)
#include "progress_dialog_test.moc"

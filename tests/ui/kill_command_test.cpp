// The kill-ports command of the main window against a simulated fleet: the
// dialog opened from the tool button and the menu, the mask the device
// gets, the password step, and what failures leave behind.

#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <optional>
#include <tuple>

#include "fleet_window.h"
#include "qt_test_registry.h"
#include "support/promptly.h"
#include "ui/kill_dialog.h"
#include "ui/port_grid_view.h"
#include "ui/port_marks_model.h"
#include "window_system.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

// Indices into the device list that init passes to StartFleet, in that order; KilledPorts reads
// the device at one of them.
constexpr std::size_t kPlainIndex = 0;     // 127.0.0.11: 8 ports, no password
constexpr std::size_t kPasswordIndex = 1;  // 127.0.0.12: 16 ports, password "pw"
// 127.0.0.13: 24 ports; 127.0.0.14: 32 ports.

PortGridView* Grid(QDialog& dialog) {
    // Found by object name; the helpers below all assume the kill dialog's grid is present.
    return dialog.findChild<PortGridView*>(QStringLiteral("PortGrid"));
}

// A click on port's cell: on its number, or on the picture beside it.
void ClickPort(QDialog& dialog, int port, bool onNumber = true) {
    PortGridView* grid = Grid(dialog);
    // Port n is model row n-1 in column 0; visualRect gives its cell in viewport coordinates,
    // which is where the click is sent.
    const QRect cell = grid->visualRect(grid->model()->index(port - 1, 0));
    // The centre hits the number; 4,4 in from the top-left corner lands on the picture.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                      onNumber ? cell.center() : cell.topLeft() + QPoint(4, 4));
}

QPushButton* KillButton(QDialog& dialog) {
    return dialog.findChild<QPushButton*>(QStringLiteral("Button1"));
}

// What the dialog showed after Kill was pressed.
struct AfterKill {
    std::vector<int> marked;
    std::vector<int> killed;
    // Starts true, so only a read after a kill shows Kill as greyed.
    bool killEnabled = true;
};

// Scans every port up to PortMarksModel::kMaxPorts, not just the device's, so a mark or killed
// picture on a disabled port would also be caught.
AfterKill ReadDialog(TfrmKill& dialog) {
    AfterKill state;
    for (int port = 1; port <= PortMarksModel::kMaxPorts; ++port) {
        if (dialog.IsMarked(port))
            state.marked.push_back(port);
        if (dialog.ShowsKilled(port))
            state.killed.push_back(port);
    }
    state.killEnabled = KillButton(dialog)->isEnabled();
    return state;
}

// Marks ports, presses Kill and leaves with Exit; what the dialog showed
// right after Kill goes to after.
DialogSeam::Answer MarkAndKill(std::vector<int> ports, AfterKill& after) {
    // ports is copied into the answer but after is held by reference, so the caller's AfterKill
    // must outlive the showing; click() returns only after the whole command, any confirmation and
    // password included, so the read sees the result.
    return [ports, &after](QDialog& dialog) {
        for (const int port : ports)
            ClickPort(dialog, port);
        KillButton(dialog)->click();
        // The cast holds only because this answer is queued for the kill dialog.
        after = ReadDialog(static_cast<TfrmKill&>(dialog));
        dialog.reject();
    };
}

}  // namespace

class KillCommandTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void toolButtonAndMenuItemOpenTheDialogWithTheDevicesPorts();
    void theMarkedPortsGoOutAsAMask_data();
    void theMarkedPortsGoOutAsAMask();
    void aKillNotConfirmedSendsNothing();
    void killedPortsShowForOneSecondWithKillGreyed();
    void failuresKeepTheMarks_data();
    void failuresKeepTheMarks();
    void nothingMarkedIsRefusedBeforeAnyPassword();
    void closingTheWindowDuringAKillStopsItAndCloses();
    void closingTheWindowWhileTheDialogWaitsClosesBoth();

private:
    std::uint32_t KilledPorts(std::size_t device) {
        // The simulated device's killedPorts mask, with bit n-1 set for each killed port n: ports
        // 1 and 3 read as 5.
        return window_->Fleet().Get().DeviceStatusOf(device)->killedPorts;
    }

    // Held in an optional so init builds a fresh window for every test and cleanup destroys it.
    std::optional<FleetWindow> window_;
};

void KillCommandTest::init() {
    window_.emplace();
    // Only device 3's port count is set here, to 24; device 2 gets the password "pw".
    DeviceConfig wide = NumberedDevice(3);
    wide.ports = 24;
    window_->StartFleet(
        {NumberedDevice(1), NumberedDevice(2, "pw"), std::move(wide), NumberedDevice(4)});
}

void KillCommandTest::cleanup() {
    window_.reset();
}

void KillCommandTest::toolButtonAndMenuItemOpenTheDialogWithTheDevicesPorts() {
    // 8 ports: 9 to 16 greyed. 24 ports: four rows, 25 to 32 greyed.
    for (const auto& [address, enabledPorts, cells] :
         {std::tuple{QStringLiteral("127.0.0.11"), 8, 16},
          std::tuple{QStringLiteral("127.0.0.13"), 24, 32},
          std::tuple{QStringLiteral("127.0.0.14"), 32, 32}}) {
        QVERIFY(window_->SelectDevice(address));
        // Both openers are tried on every device; each answer reads the enabled flag of every grid
        // row and rejects.
        for (const char* opener : {"tbKill", "mnuKill"}) {
            std::vector<bool> enabled;
            window_->Dialogs().QueueAnswer([&](QDialog& dialog) {
                const QAbstractItemModel* ports = Grid(dialog)->model();
                for (int row = 0; row < ports->rowCount(); ++row)
                    enabled.push_back(ports->flags(ports->index(row, 0)) & Qt::ItemIsEnabled);
                dialog.reject();
            });
            window_->Action(opener)->trigger();
            // Shown().back() names the last dialog shown, which confirms the kill dialog was the
            // one opened.
            QCOMPARE(window_->Dialogs().Shown().back(), QStringLiteral("TfrmKill"));
            QCOMPARE(enabled.size(), static_cast<std::size_t>(cells));
            // Port n is enabled exactly when n is within the device's count: on the 8-port device,
            // rows 9 to 16 come out false.
            for (int port = 1; port <= cells; ++port)
                QCOMPARE(enabled[static_cast<std::size_t>(port - 1)], port <= enabledPorts);
        }
    }
    QVERIFY(window_->Messages().empty());
}

void KillCommandTest::theMarkedPortsGoOutAsAMask_data() {
    QTest::addColumn<QString>("device");
    QTest::addColumn<std::vector<int>>("ports");
    QTest::addColumn<std::uint32_t>("mask");
    // Bit n-1 for port n: ports 1 and 3 give 1 + 4 = 5, port 16 gives 0x8000, and ports 17 and 32
    // give 0x10000 | 0x80000000 = 0x80010000.
    QTest::newRow("ports 1 and 3") << "127.0.0.11" << std::vector<int>{1, 3} << 5u;
    QTest::newRow("port 16 alone") << "127.0.0.12" << std::vector<int>{16} << 0x8000u;
    QTest::newRow("all sixteen of 24")
        << "127.0.0.13" << std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}
        << 0xFFFFu;
    QTest::newRow("ports 17 and 32 of 32")
        << "127.0.0.14" << std::vector<int>{17, 32} << 0x80010000u;
    QTest::newRow("port 24 of 24") << "127.0.0.13" << std::vector<int>{24} << 0x800000u;
}

void KillCommandTest::theMarkedPortsGoOutAsAMask() {
    QFETCH(QString, device);
    QFETCH(std::vector<int>, ports);
    QFETCH(std::uint32_t, mask);
    QVERIFY(window_->SelectDevice(device));
    const std::size_t index = static_cast<std::size_t>(device.back().digitValue() - 1);
    AfterKill after;
    window_->Dialogs().QueueAnswer(MarkAndKill(ports, after));
    // Answers are taken in the order the dialogs appear: the kill dialog first, then a password
    // dialog only for the device that has a password.
    if (index == kPasswordIndex)
        window_->Dialogs().QueueAnswer(TypeAnswer(QStringLiteral("pw")));
    window_->Action("tbKill")->trigger();
    QCOMPARE(KilledPorts(index), mask);
    // After a kill the ports are both marked and shown killed, with Kill greyed.
    QCOMPARE(after.killed, ports);
    QCOMPARE(after.marked, ports);
    QVERIFY(!after.killEnabled);
    // Success needs no message: the pictures say it.
    QVERIFY(window_->Messages().empty());
    // Asked first, naming the ports and the device.
    QStringList numbers;
    for (const int port : ports)
        numbers << QString::number(port);
    // Exactly one confirmation question per kill.
    QCOMPARE(window_->MessageSeam().Questions().size(), 1u);
    // 'Kill port' for one port, 'Kill ports' for several, followed by the numbers joined with ', '
    // in the order they were clicked, for example 'Kill ports 1, 3 of'.
    QVERIFY2(window_->MessageSeam().Questions().front().startsWith(
                 (ports.size() == 1 ? QStringLiteral("Kill port %1 of Quorvel-")
                                    : QStringLiteral("Kill ports %1 of Quorvel-"))
                     .arg(numbers.join(QStringLiteral(", ")))),
             qPrintable(window_->MessageSeam().Questions().front()));
    QVERIFY(window_->MessageSeam().Questions().front().contains(device));
    // The status bar tells what was done, with the time.
    const QString outcome =
        window_->Main()->findChild<QLabel*>(QStringLiteral("activityLabel"))->text();
    // The status label uses the same numbering, 'Port' or 'Ports', and must hold the address
    // followed by ') killed ('.
    QVERIFY2(outcome.startsWith((ports.size() == 1 ? QStringLiteral("Port %1 of Quorvel-")
                                                   : QStringLiteral("Ports %1 of Quorvel-"))
                                    .arg(numbers.join(QStringLiteral(", ")))) &&
                 outcome.contains(device + QStringLiteral(") killed (")),
             qPrintable(outcome));
}

void KillCommandTest::aKillNotConfirmedSendsNothing() {
    QVERIFY(window_->SelectDevice(QStringLiteral("127.0.0.11")));
    // Every confirmation from here on is answered no, so the click on Kill sends nothing and the
    // device's mask stays 0.
    window_->MessageSeam().AnswerQuestions(false);
    AfterKill after;
    window_->Dialogs().QueueAnswer(MarkAndKill({1, 3}, after));
    window_->Action("tbKill")->trigger();
    QCOMPARE(KilledPorts(0), 0u);
    QVERIFY(window_->Messages().empty());
}

void KillCommandTest::killedPortsShowForOneSecondWithKillGreyed() {
    QVERIFY(window_->SelectDevice(QStringLiteral("127.0.0.11")));
    AfterKill atKill;
    std::optional<AfterKill> early;
    AfterKill restored;
    qint64 restoredAfterMs = -1;
    window_->Dialogs().QueueAnswer([&](QDialog& dialog) {
        auto& kill = static_cast<TfrmKill&>(dialog);
        // Port 1 is clicked on its picture and port 3 on its number, so both ways of marking reach
        // the kill.
        ClickPort(dialog, 1, false);
        ClickPort(dialog, 3);
        KillButton(dialog)->click();
        QElapsedTimer sinceKill;
        sinceKill.start();
        atKill = ReadDialog(kill);
        // At 800 ms, still inside the display's second, the killed pictures must remain.
        QTest::qWait(800);
        early = ReadDialog(kill);
        // Waits up to 3 s for Kill to come back, then requires at least 950 ms since the click.
        QTRY_VERIFY_WITH_TIMEOUT(KillButton(dialog)->isEnabled(), 3000);
        restoredAfterMs = sinceKill.elapsed();
        restored = ReadDialog(kill);
        dialog.reject();
    });
    window_->Action("tbKill")->trigger();
    QCOMPARE(atKill.killed, (std::vector<int>{1, 3}));
    QVERIFY(!atKill.killEnabled);
    QVERIFY(early.has_value());
    QCOMPARE(early->killed, (std::vector<int>{1, 3}));
    QVERIFY(restoredAfterMs >= 950);
    QVERIFY(restored.killed.empty());
    QVERIFY(restored.marked.empty());

    // A new showing starts clean.
    std::vector<int> markedAtOpen{-1};
    window_->Dialogs().QueueAnswer([&](QDialog& dialog) {
        markedAtOpen = ReadDialog(static_cast<TfrmKill&>(dialog)).marked;
        dialog.reject();
    });
    window_->Action("tbKill")->trigger();
    QVERIFY(markedAtOpen.empty());
}

void KillCommandTest::failuresKeepTheMarks_data() {
    QTest::addColumn<QString>("password");  // null: the password dialog is cancelled
    QTest::addColumn<bool>("silentFleet");
    QTest::addColumn<QString>("message");
    QTest::newRow("wrong password")
        << QStringLiteral("wrong") << false << QStringLiteral("Invalid password!");
    QTest::newRow("no answer") << QStringLiteral("pw") << true
                               << QStringLiteral("Device not found or no power!");
    // QString() is null, which selects CancelAnswer and an expected message that is null too.
    QTest::newRow("password cancelled") << QString() << false << QString();
}

void KillCommandTest::failuresKeepTheMarks() {
    QFETCH(QString, password);
    QFETCH(bool, silentFleet);
    QFETCH(QString, message);
    QVERIFY(window_->SelectDevice(QStringLiteral("127.0.0.12")));
    if (silentFleet)
        window_->StartFleet({});
    // A snapshot taken before the kill, for the cancelled row to compare against.
    const auto received = window_->Fleet().Get().Stats().datagramsReceived;
    AfterKill after;
    window_->Dialogs().QueueAnswer(MarkAndKill({2, 9}, after));
    window_->Dialogs().QueueAnswer(password.isNull() ? CancelAnswer() : TypeAnswer(password));
    window_->Action("tbKill")->trigger();
    // Every failure keeps ports 2 and 9 marked, shows no killed pictures and leaves Kill enabled
    // for another try.
    QCOMPARE(after.marked, (std::vector<int>{2, 9}));
    QVERIFY(after.killed.empty());
    QVERIFY(after.killEnabled);
    if (message.isNull()) {
        QVERIFY(window_->Messages().empty());
        // With the password cancelled nothing reaches the fleet: its received-datagram count is
        // unchanged and no message appears.
        QCOMPARE(window_->Fleet().Get().Stats().datagramsReceived, received);
        return;
    }
    // Exactly one message, and it is a warning.
    QCOMPARE(window_->Messages(), std::vector<QString>{message});
    QCOMPARE(window_->MessageSeam().Messages().front().kind, MessageKind::kWarning);
    // Skipped for the silent row, whose restarted fleet was given no devices to read.
    if (!silentFleet)
        QCOMPARE(KilledPorts(kPasswordIndex), 0u);
}

void KillCommandTest::nothingMarkedIsRefusedBeforeAnyPassword() {
    QVERIFY(window_->SelectDevice(QStringLiteral("127.0.0.12")));
    AfterKill after;
    window_->Dialogs().QueueAnswer(MarkAndKill({}, after));
    window_->Action("mnuKill")->trigger();
    // An empty selection is refused with a warning before any password: only the kill dialog was
    // ever shown.
    QCOMPARE(window_->Messages(), std::vector<QString>{"Please select at least one port!"});
    QCOMPARE(window_->Dialogs().Shown(), std::vector<QString>{"TfrmKill"});
    QCOMPARE(KilledPorts(kPasswordIndex), 0u);
}

void KillCommandTest::closingTheWindowDuringAKillStopsItAndCloses() {
    QVERIFY(window_->SelectDevice(QStringLiteral("127.0.0.11")));
    window_->StartFleet({});  // nobody answers: the command would wait 5 s
    // Real seconds, so that the wait lasts well beyond what a stop may take.
    ScaledClock& clock = window_->ClientClock();
    clock.SetFactor(1);
    QElapsedTimer sinceClose;
    // Set up before trigger(), so it fires from inside the command's wait.
    QTimer::singleShot(clock.Real(300), window_->Main(), [&] {
        sinceClose.start();
        CloseFromWindowSystem(window_->Main());
    });
    AfterKill after;
    window_->Dialogs().QueueAnswer(MarkAndKill({1}, after));
    window_->Action("tbKill")->trigger();
    // The close must end the command within kPromptly, far below the 5 s wait; an invalid
    // sinceClose means the close never fired.
    QVERIFY2(sinceClose.isValid() && sinceClose.elapsed() < kPromptly.count(),
             qPrintable(QString::number(sinceClose.elapsed())));
    QVERIFY(window_->Messages().empty());
    // The kill dialog is already hidden; the main window may take another turn of the event loop,
    // hence QTRY.
    QVERIFY(!window_->Forms().frmKill()->isVisible());
    QTRY_VERIFY(!window_->Main()->isVisible());
}

void KillCommandTest::closingTheWindowWhileTheDialogWaitsClosesBoth() {
    QVERIFY(window_->SelectDevice(QStringLiteral("127.0.0.11")));
    window_->Dialogs().QueueAnswer([this](QDialog& kill) {
        // The main window is not blocked: the window manager's close reaches it.
        CloseFromWindowSystem(window_->Main());
        // By the time the close returns, the kill dialog has been hidden too.
        QVERIFY(!kill.isVisible());
    });
    window_->Action("tbKill")->trigger();
    // Nothing was marked or killed, so the device's mask stays 0.
    QCOMPARE(KilledPorts(0), 0u);
    QVERIFY(window_->Messages().empty());
    QTRY_VERIFY(!window_->Main()->isVisible());
}

// Registers the class with the test runner.
QUORVEL_QTEST(KillCommandTest)
#include "kill_command_test.moc"

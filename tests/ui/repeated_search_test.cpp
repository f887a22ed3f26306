// The window's search repeated on an interval against a simulated fleet on
// loopback: the choice remembered, devices that vanish greyed and cleared
// again, the status bar's word on what changed, and a repeat that never
// cuts into the operator's work.

#include "ui/repeated_search.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <functional>
#include <optional>
#include <vector>

#include "fleet_window.h"
#include "qt_test_registry.h"
#include "ui/device_list_model.h"
#include "ui/main_window.h"

using namespace quorvel;

namespace {

DeviceConfig Device(std::uint8_t number) {
    return test::NumberedDevice(number);
}

std::vector<DeviceConfig> Devices(std::initializer_list<std::uint8_t> numbers) {
    std::vector<DeviceConfig> devices;
    for (const std::uint8_t number : numbers)
        devices.push_back(Device(number));
    return devices;
}

// Far longer than any repeat takes, even under a sanitizer on a busy machine.
constexpr int kRepeatWaitMs = 30000;

}  // namespace

class RepeatedSearchTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void theIntervalIsNeverByDefaultAndTheChoiceIsRemembered();
    void aDeviceThatVanishesGreysAndClearsWhenItAnswersAgain();
    void aChangeOfFirmwareIsSaidWhileAnotherDeviceIsUnheard();
    void aRepeatKeepsTheSelectionTheScrollAndTheKeyboard();
    void aRepeatWaitsWhileADialogIsUp();
    void aCommandDuringARepeatStopsItAndRuns();
    void aSearchOfTheOperatorsKeepsTheGreyRowsInPlace();
    void turningTheRepeatOffDropsTheGreyRows();
    void closingDuringARepeatStopsItAndCloses();

private:
    // Repeats every few milliseconds from now, the first at once.
    void RepeatQuickly();
    // Waits for the next repeat to end: false when none did.
    bool NextRepeat();
    // Calls act once, from the event loop the next repeat runs, while it runs.
    void DuringRepeat(std::function<void()> act);
    int Row(int number) const {
        return window_->RowOfAddress(QStringLiteral("127.0.0.%1").arg(10 + number));
    }
    bool Greyed(int row) const {
        return List()->model()->index(row, 0).data(Qt::FontRole).value<QFont>().italic();
    }
    QString ToolTip(int row) const {
        return List()->model()->index(row, 0).data(Qt::ToolTipRole).toString();
    }
    QString Activity() const { return Label("activityLabel"); }
    QString Count() const { return Label("countLabel"); }
    QString Label(const char* name) const {
        return Main()->findChild<QLabel*>(QLatin1String(name))->text();
    }
    TfrmMain* Main() const { return window_->Main(); }
    QTableView* List() const { return window_->List(); }

    std::optional<test::FleetWindow> window_;
    std::optional<QSignalSpy> repeats_;
};

void RepeatedSearchTest::init() {
    window_.emplace();
    window_->StartFleet(Devices({1, 2, 3}));
    repeats_.emplace(&Main()->Repeats(), &RepeatedSearch::RepeatEnded);
}

void RepeatedSearchTest::cleanup() {
    repeats_.reset();
    window_.reset();
    QSettings().clear();
}

void RepeatedSearchTest::RepeatQuickly() {
    Main()->Repeats().SetPeriodMs(10);
    Main()->Repeats().SetRetryMs(10);
    Main()->findChild<QAction*>(QStringLiteral("actSearchAgain5"))->trigger();
}

bool RepeatedSearchTest::NextRepeat() {
    const qsizetype before = repeats_->count();
    return repeats_->wait(kRepeatWaitMs) || repeats_->count() > before;
}

void RepeatedSearchTest::DuringRepeat(std::function<void()> act) {
    auto* poll = new QTimer(this);
    poll->setInterval(2);
    connect(poll, &QTimer::timeout, this, [this, poll, act = std::move(act)] {
        if (!Main()->Repeats().Running())
            return;
        poll->stop();
        poll->deleteLater();
        act();
    });
    poll->start();
}

void RepeatedSearchTest::theIntervalIsNeverByDefaultAndTheChoiceIsRemembered() {
    auto* submenu = Main()->findChild<QMenu*>(QStringLiteral("mnuSearchAgain"));
    QVERIFY(submenu != nullptr);
    QCOMPARE(submenu->title(), QStringLiteral("Search &again"));
    QCOMPARE(Main()->Repeats().Minutes(), 0);
    QVERIFY(Main()->findChild<QAction*>(QStringLiteral("actSearchAgain0"))->isChecked());

    Main()->Repeats().SetPeriodMs(3600 * 1000);
    Main()->findChild<QAction*>(QStringLiteral("actSearchAgain15"))->trigger();
    const TfrmMain next;
    QCOMPARE(next.Repeats().Minutes(), 15);
    QVERIFY(next.findChild<QAction*>(QStringLiteral("actSearchAgain15"))->isChecked());
    QVERIFY(!next.findChild<QAction*>(QStringLiteral("actSearchAgain0"))->isChecked());

    // An interval no build offers is never.
    QSettings().setValue(QStringLiteral("search/repeatMinutes"), 7);
    QCOMPARE(TfrmMain().Repeats().Minutes(), 0);
}

void RepeatedSearchTest::aDeviceThatVanishesGreysAndClearsWhenItAnswersAgain() {
    RepeatQuickly();
    QVERIFY(NextRepeat());
    QCOMPARE(List()->model()->rowCount(), 3);
    // The watch's first search finds every device: none is new.
    QVERIFY2(Activity().startsWith(QStringLiteral("Searched again: 3 devices answered")),
             qPrintable(Activity()));
    QVERIFY(NextRepeat());
    QVERIFY2(Activity().startsWith(QStringLiteral("Searched again: nothing changed")),
             qPrintable(Activity()));

    window_->StartFleet(Devices({1, 2}));
    QVERIFY(NextRepeat());
    QCOMPARE(List()->model()->rowCount(), 3);
    QVERIFY(Greyed(Row(3)));
    QVERIFY(!Greyed(Row(1)));
    QVERIFY2(
        ToolTip(Row(3)).startsWith(QStringLiteral("Not heard by the last search; last seen at ")),
        qPrintable(ToolTip(Row(3))));
    QVERIFY(ToolTip(Row(3)).contains(
        QStringLiteral("It may be gone: commands wait until a search hears it again")));
    QCOMPARE(Count(), QStringLiteral("3 devices listed, 1 not heard"));

    // Gone long enough to count as vanished: the status bar says so once.
    for (int miss = 2; miss <= kVanishAfterMisses; ++miss)
        QVERIFY(NextRepeat());
    QVERIFY2(Activity().startsWith(QStringLiteral("Searched again: 1 vanished")),
             qPrintable(Activity()));
    QVERIFY2(ToolTip(Row(3)).startsWith(
                 QStringLiteral("Vanished: not heard by 3 searches in a row; last seen at ")),
             qPrintable(ToolTip(Row(3))));
    QCOMPARE(Count(), QStringLiteral("3 devices listed, 1 vanished"));
    // No command reaches it; they come back with a device the table holds.
    List()->selectRow(Row(3));
    for (const char* command : {"mnuUpgrade", "mnuReboot", "mnuChangeIP", "mnuKill"})
        QVERIFY2(!window_->Action(command)->isEnabled(), command);
    List()->selectRow(Row(1));
    QVERIFY(window_->Action("mnuReboot")->isEnabled());

    // Back, and a newcomer: both said, neither greyed.
    window_->StartFleet(Devices({1, 2, 3, 4}));
    QVERIFY(NextRepeat());
    QVERIFY2(Activity().startsWith(QStringLiteral("Searched again: 1 new, 1 back")),
             qPrintable(Activity()));
    QCOMPARE(List()->model()->rowCount(), 4);
    for (const int number : {1, 2, 3, 4}) {
        QVERIFY(!Greyed(Row(number)));
        QCOMPARE(ToolTip(Row(number)), QString());
    }
    QCOMPARE(Count(), QStringLiteral("4 devices listed"));
}

void RepeatedSearchTest::aChangeOfFirmwareIsSaidWhileAnotherDeviceIsUnheard() {
    std::vector<DeviceConfig> fleet;
    for (std::uint8_t number = 1; number <= 10; ++number) {
        fleet.push_back(Device(number));
        fleet.back().ports = 8;
    }
    window_->StartFleet(fleet);
    RepeatQuickly();
    QVERIFY(NextRepeat());
    QCOMPARE(List()->model()->rowCount(), 10);
    // A range of a few of them, asked by the operator between repeats.
    Main()->Repeats().SetPeriodMs(3600 * 1000);
    QVERIFY(NextRepeat());
    window_->Dialogs().QueueAnswer(test::TypeAnswer(QStringLiteral("127.0.0.8/29")));
    Main()->Connecttoadevice1Click();
    QVERIFY2(Activity().startsWith(QStringLiteral("127.0.0.8/29: 4 devices answered")),
             qPrintable(Activity()));
    QCOMPARE(List()->model()->rowCount(), 10);

    // Device 7 falls silent; then device 9 runs another version.
    fleet.erase(fleet.begin() + 6);
    window_->StartFleet(fleet);
    Main()->Repeats().SetPeriodMs(10);
    Main()->Repeats().SearchedByOperator();
    QVERIFY(NextRepeat());
    QVERIFY(Greyed(Row(7)));
    fleet[7].firmware = "2.3.0";
    window_->StartFleet(fleet);
    QVERIFY(NextRepeat());
    QVERIFY2(Activity().startsWith(QStringLiteral("Searched again: 1 changed firmware")),
             qPrintable(Activity()));
    QCOMPARE(window_->Cell(Row(9), DeviceListModel::kVersion), QStringLiteral("2.3.0"));
    QVERIFY(Greyed(Row(7)));
    QVERIFY(!Greyed(Row(9)));
}

void RepeatedSearchTest::aRepeatKeepsTheSelectionTheScrollAndTheKeyboard() {
    std::vector<DeviceConfig> many;
    for (std::uint8_t number = 1; number <= 40; ++number) {
        many.push_back(Device(number));
        many.back().ports = 8;
    }
    window_->StartFleet(many);
    RepeatQuickly();
    QVERIFY(NextRepeat());
    QCOMPARE(List()->model()->rowCount(), 40);
    List()->selectRow(Row(20));
    List()->verticalScrollBar()->setValue(List()->verticalScrollBar()->maximum() / 2);
    const int scrolled = List()->verticalScrollBar()->value();
    QVERIFY(scrolled > 0);
    auto* filter = Main()->findChild<QLineEdit*>(QStringLiteral("FilterEdit"));
    filter->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), filter);

    // Device 20 falls silent, device 41 comes; the list stays usable throughout.
    many.erase(many.begin() + 19);
    many.push_back(Device(41));
    many.back().ports = 8;
    window_->StartFleet(many);
    bool usable = false;
    DuringRepeat([&] {
        usable = Main()->centralWidget()->isEnabled() &&
                 window_->Action("mnuReboot")->isEnabled() && QApplication::focusWidget() == filter;
    });
    QVERIFY(NextRepeat());
    QVERIFY(usable);

    QCOMPARE(List()->model()->rowCount(), 41);
    QCOMPARE(window_->SelectedRow(), Row(20));
    QCOMPARE(List()->currentIndex().row(), Row(20));
    QVERIFY(Greyed(Row(20)));
    QCOMPARE(List()->verticalScrollBar()->value(), scrolled);
    QCOMPARE(QApplication::focusWidget(), filter);
}

void RepeatedSearchTest::aRepeatWaitsWhileADialogIsUp() {
    RepeatQuickly();
    QVERIFY(NextRepeat());
    const qsizetype before = repeats_->count();
    bool ranMeanwhile = true;
    // The address dialog stays up a while, modal as the operator sees it.
    window_->DisarmDialogSeam();
    QTimer::singleShot(500, this, [&] {
        ranMeanwhile = repeats_->count() != before || Main()->Repeats().Running();
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    Main()->Connecttoadevice1Click();
    QVERIFY(!ranMeanwhile);
    // Once it has gone, the repeat comes.
    QVERIFY(NextRepeat());
}

void RepeatedSearchTest::aCommandDuringARepeatStopsItAndRuns() {
    // A repeat far longer than the test waits.
    Main()->SetSearchSeconds(600);
    // Search all devices, while the repeat runs: it ends at once, then the
    // operator's search runs as if the repeat had not been.
    DuringRepeat([this] {
        Main()->SetSearchSeconds(1);
        Main()->Searchalldevice1Click();
    });
    RepeatQuickly();
    QVERIFY(NextRepeat());
    QTRY_VERIFY_WITH_TIMEOUT(
        Activity().startsWith(QStringLiteral("Search done: 3 devices answered")), kRepeatWaitMs);
    QVERIFY(window_->Messages().empty());
    QCOMPARE(List()->model()->rowCount(), 3);
}

void RepeatedSearchTest::aSearchOfTheOperatorsKeepsTheGreyRowsInPlace() {
    RepeatQuickly();
    QVERIFY(NextRepeat());
    window_->StartFleet(Devices({1, 3}));
    QVERIFY(NextRepeat());
    QCOMPARE(Row(2), 1);
    QVERIFY(Greyed(1));

    // Search all device while watching: one more search of the watch. Its
    // rows come in as they answer; the grey one stays where it was.
    std::vector<int> rowsSeen;
    QTimer poll;
    poll.setInterval(2);
    connect(&poll, &QTimer::timeout, this, [&] {
        if (rowsSeen.empty() || rowsSeen.back() != Row(2))
            rowsSeen.push_back(Row(2));
    });
    poll.start();
    window_->Search();
    poll.stop();
    QCOMPARE(rowsSeen, std::vector<int>{1});
    QCOMPARE(Row(2), 1);
    QVERIFY(Greyed(1));
    QVERIFY2(ToolTip(1).startsWith(QStringLiteral("Not heard by the last 2 searches")),
             qPrintable(ToolTip(1)));
    QVERIFY2(Activity().startsWith(QStringLiteral("Search done: 2 devices answered")),
             qPrintable(Activity()));
}

void RepeatedSearchTest::turningTheRepeatOffDropsTheGreyRows() {
    RepeatQuickly();
    QVERIFY(NextRepeat());
    window_->StartFleet(Devices({1, 2}));
    QVERIFY(NextRepeat());
    QVERIFY(Greyed(Row(3)));

    Main()->findChild<QAction*>(QStringLiteral("actSearchAgain0"))->trigger();
    QCOMPARE(List()->model()->rowCount(), 2);
    QCOMPARE(Row(3), -1);
    QCOMPARE(QSettings().value(QStringLiteral("search/repeatMinutes")).toInt(), 0);
    // And no repeat comes.
    QVERIFY(!repeats_->wait(300));
}

void RepeatedSearchTest::closingDuringARepeatStopsItAndCloses() {
    Main()->SetSearchSeconds(600);
    DuringRepeat([this] { Main()->close(); });
    RepeatQuickly();
    QVERIFY(NextRepeat());
    QTRY_VERIFY(!Main()->isVisible());
    QVERIFY(window_->Messages().empty());
}

QUORVEL_QTEST(RepeatedSearchTest)
#include "repeated_search_test.moc"

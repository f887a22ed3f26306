// The windows by keyboard alone: every menu's access keys, where the
// keyboard starts, and what typing, Ctrl+A and Tab do in the device list.

#include <QAction>
#include <QApplication>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "fleet_window.h"
#include "qt_test_registry.h"
#include "ui/device_list_model.h"
#include "ui/main_window.h"
#include "ui/translations.h"
#include "window_system.h"

using namespace quorvel;

namespace {

// Each item's access key in a menu (a menu bar's titles, a menu's items);
// a failure names the two items that share one.
QString SharedAccessKey(const QString& menu, const QList<QAction*>& actions) {
    std::map<QString, QString> holders;
    for (const QAction* action : actions) {
        if (action->isSeparator())
            continue;
        const QString text = action->menu() != nullptr ? action->menu()->title() : action->text();
        const QString key = QKeySequence::mnemonic(text).toString();
        if (key.isEmpty())
            continue;
        const auto [held, added] = holders.try_emplace(key, text);
        if (!added)
            return QStringLiteral("%1: \"%2\" and \"%3\" share %4")
                .arg(menu, held->second, text, key);
    }
    return {};
}

}  // namespace

class WindowKeyboardTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void noTwoItemsOfAMenuShareAnAccessKey_data();
    void noTwoItemsOfAMenuShareAnAccessKey();
    void altSThenESearches();
    void theKeyboardStartsInTheListWhereTypingSelectsByName();
    void ctrlASelectsEveryDeviceAndTabReachesTheFilter();
    void afterACommandTheKeyboardIsBackInTheListAndHomeGoesToTheFirstRow_data();
    void afterACommandTheKeyboardIsBackInTheListAndHomeGoesToTheFirstRow();

private:
    TfrmMain* Main() const { return window_->Main(); }
    QTableView* List() const { return window_->List(); }
    QLineEdit* Filter() const {
        return Main()->findChild<QLineEdit*>(QStringLiteral("FilterEdit"));
    }
    QWindow* Handle() const { return Main()->windowHandle(); }
    QString SelectedName() const;
    // A search, and the window active again after its dialog, as a window
    // manager makes it (the offscreen platform leaves no window active).
    void Search();
    // Types text as one search: the list takes it as one name however slowly
    // the keys come.
    void TypeName(const QString& text);

    std::optional<test::FleetWindow> window_;
    int keyboardInterval_ = 0;
};

void WindowKeyboardTest::init() {
    keyboardInterval_ = QApplication::keyboardInputInterval();
    // The window is made in the language of the test's row.
    if (QTest::currentDataTag() != nullptr && QByteArray(QTest::currentDataTag()) == "German")
        InstallTranslations(*qApp, QLocale(QLocale::German),
                            {QStringLiteral(QUORVEL_BUILT_TRANSLATIONS)});
    window_.emplace();
    window_->StartFleet(
        {test::NumberedDevice(1), test::NumberedDevice(2, "pw"), test::NumberedDevice(3)});
    QVERIFY(QTest::qWaitForWindowActive(Main()));
}

void WindowKeyboardTest::cleanup() {
    window_.reset();
    InstallTranslations(*qApp, QLocale::c(), {});
    QApplication::setKeyboardInputInterval(keyboardInterval_);
}

QString WindowKeyboardTest::SelectedName() const {
    const QModelIndexList rows = List()->selectionModel()->selectedRows(DeviceListModel::kName);
    return rows.size() == 1 ? rows.front().data().toString() : QString();
}

void WindowKeyboardTest::Search() {
    window_->Search();
    Main()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Main()));
}

void WindowKeyboardTest::TypeName(const QString& text) {
    // The first key starts a new search, whenever the last one came; the
    // others add to it, however late they come.
    QApplication::setKeyboardInputInterval(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    TypeThroughWindowSystem(List(), text.left(1));
    QApplication::setKeyboardInputInterval(3600 * 1000);
    TypeThroughWindowSystem(List(), text.mid(1));
}

void WindowKeyboardTest::noTwoItemsOfAMenuShareAnAccessKey_data() {
    QTest::addColumn<bool>("english");
    QTest::newRow("English") << true;
    QTest::newRow("German") << false;
}

void WindowKeyboardTest::noTwoItemsOfAMenuShareAnAccessKey() {
    QFETCH(bool, english);
    window_->Search();
    QCOMPARE(List()->model()->rowCount(), 3);
    // The list's own menu (a right-click on a row) is made as it opens.
    QStringList faults;
    int menus = 0;
    QTimer::singleShot(0, this, [&] {
        if (auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            ++menus;
            faults << SharedAccessKey(QStringLiteral("the list's menu"), popup->actions());
            popup->close();
        }
    });
    emit List()->customContextMenuRequested(
        List()->visualRect(List()->model()->index(0, 0)).center());
    QCOMPARE(menus, 1);
    // Every menu bar and menu of every window.
    for (QWidget* widget : QApplication::allWidgets()) {
        if (auto* bar = qobject_cast<QMenuBar*>(widget)) {
            ++menus;
            faults << SharedAccessKey(bar->objectName(), bar->actions());
        } else if (auto* menu = qobject_cast<QMenu*>(widget)) {
            ++menus;
            faults << SharedAccessKey(menu->title(), menu->actions());
        }
    }
    // The list's, the menu bar and Server, Tools and Help at least.
    QVERIFY2(menus >= 5, qPrintable(QString::number(menus)));
    faults.removeAll(QString());
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    if (!english)
        return;
    // The captions of old stay as they are.
    QCOMPARE(window_->Action("Searchalldevice1")->text(), QStringLiteral("S&earch all device"));
    QCOMPARE(window_->Action("mnuExportList")->text(), QStringLiteral("E&xport list..."));
}

void WindowKeyboardTest::altSThenESearches() {
    QSignalSpy searches(window_->Action("Searchalldevice1"), &QAction::triggered);
    QTest::keyClick(Handle(), Qt::Key_S, Qt::AltModifier);
    auto* server = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(server != nullptr);
    QCOMPARE(server->title(), QStringLiteral("&Server"));
    // The key triggers the one item it belongs to, and the search runs.
    QTest::keyClick(server, Qt::Key_E);
    QCOMPARE(searches.size(), 1);
    QTRY_COMPARE(List()->model()->rowCount(), 3);
    QVERIFY(QApplication::activePopupWidget() == nullptr);
}

void WindowKeyboardTest::theKeyboardStartsInTheListWhereTypingSelectsByName() {
    QCOMPARE(QApplication::focusWidget(), List());
    Search();
    // The search's dialog gives the keyboard back to the list.
    QCOMPARE(QApplication::focusWidget(), List());
    QCOMPARE(SelectedName(), QStringLiteral("Quorvel-1"));

    TypeName(QStringLiteral("quorvel-3"));
    QCOMPARE(SelectedName(), QStringLiteral("Quorvel-3"));
    // Typing goes to the list, not to the filter.
    QCOMPARE(Filter()->text(), QString());
    QCOMPARE(List()->model()->rowCount(), 3);

    // A name is looked for by name, whichever cell was clicked last.
    const QModelIndex address = List()->model()->index(0, DeviceListModel::kIp);
    QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, List()->visualRect(address).center());
    QCOMPARE(SelectedName(), QStringLiteral("Quorvel-1"));
    TypeName(QStringLiteral("Quorvel-2"));
    QCOMPARE(SelectedName(), QStringLiteral("Quorvel-2"));
    // A name no device has leaves the selection where it was.
    TypeName(QStringLiteral("nobody"));
    QCOMPARE(SelectedName(), QStringLiteral("Quorvel-2"));
}

void WindowKeyboardTest::ctrlASelectsEveryDeviceAndTabReachesTheFilter() {
    Search();
    QCOMPARE(QApplication::focusWidget(), List());
    QTest::keyClick(Handle(), Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(List()->selectionModel()->selectedRows().size(), 3);
    QCOMPARE(Main()->findChild<QLabel*>(QStringLiteral("countLabel"))->text(),
             QStringLiteral("3 devices listed, 3 selected"));
    QCOMPARE(Filter()->selectedText(), QString());

    // Tab from the list reaches the filter, and typing there filters.
    QTest::keyClick(Handle(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), Filter());
    TypeThroughWindowSystem(Filter(), QStringLiteral("0.0.13"));
    QCOMPARE(List()->model()->rowCount(), 1);
    // Shift+Tab goes back to the list, where Ctrl+A is the devices' again.
    QTest::keyClick(Handle(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), List());
    // Ctrl+F from the list goes to the filter, its text selected.
    QTest::keyClick(Handle(), Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(QApplication::focusWidget(), Filter());
    QCOMPARE(Filter()->selectedText(), QStringLiteral("0.0.13"));
}

void WindowKeyboardTest::afterACommandTheKeyboardIsBackInTheListAndHomeGoesToTheFirstRow_data() {
    QTest::addColumn<QString>("command");
    QTest::newRow("a refused Connect") << "connect";
    QTest::newRow("a cancelled password") << "password";
    QTest::newRow("a search") << "search";
}

void WindowKeyboardTest::afterACommandTheKeyboardIsBackInTheListAndHomeGoesToTheFirstRow() {
    QFETCH(QString, command);
    Search();
    QCOMPARE(List()->model()->rowCount(), 3);
    // The device with a password, on the middle row, the keyboard on it.
    List()->setFocus(Qt::OtherFocusReason);
    List()->selectRow(1);
    QCOMPARE(SelectedName(), window_->Cell(1, DeviceListModel::kName));
    if (command == QStringLiteral("connect")) {
        window_->Dialogs().QueueAnswer(test::TypeAnswer(QStringLiteral("127.0.16")));
        Main()->Connecttoadevice1Click();
        QCOMPARE(window_->Messages().size(), std::size_t{1});
    } else if (command == QStringLiteral("password")) {
        window_->Dialogs().QueueAnswer(test::CancelAnswer());
        Main()->mnuChangeIPClick();
        QCOMPARE(window_->Dialogs().Shown(), std::vector<QString>{"TfrmPasswd"});
    } else {
        window_->Search();
    }
    Main()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Main()));
    QCOMPARE(QApplication::focusWidget(), List());
    QCOMPARE(List()->currentIndex().row(), 1);
    QTest::keyClick(Handle(), Qt::Key_Home);
    QCOMPARE(SelectedName(), window_->Cell(0, DeviceListModel::kName));
    QTest::keyClick(Handle(), Qt::Key_End);
    QCOMPARE(SelectedName(), window_->Cell(2, DeviceListModel::kName));
}

QUORVEL_QTEST(WindowKeyboardTest)
#include "window_keyboard_test.moc"

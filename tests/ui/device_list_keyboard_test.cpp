// The device list from the keyboard: a Tab into it shows the focus on a row,
// Shift+F10 and the Menu key open its menu at that row, and a column sorts
// from that menu (or the header's) in natural order.

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <optional>
#include <vector>

#include "fleet_window.h"
#include "qt_test_registry.h"
#include "ui/device_list_model.h"
#include "ui/main_window.h"

using namespace quorvel;

namespace {

DeviceConfig Named(std::uint8_t number, const char* name, const char* version) {
    DeviceConfig device = test::NumberedDevice(number);
    device.name = name;
    device.firmware = version;
    device.ports = 4 * number;
    return device;
}

// Looks at the next menu that opens (once it is the active popup), then
// closes it; keys that open a menu may first let earlier events run.
class NextPopup : public QObject {
public:
    explicit NextPopup(std::function<void(QMenu*)> look) : look_(std::move(look)) {
        qApp->installEventFilter(this);
    }
    bool Seen() const { return seen_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!seen_ && event->type() == QEvent::Show && qobject_cast<QMenu*>(watched) != nullptr) {
            seen_ = true;
            qApp->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] {
                auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                look_(popup);
                if (popup != nullptr)
                    popup->close();
            });
        }
        return false;
    }

private:
    std::function<void(QMenu*)> look_;
    bool seen_ = false;
};

QStringList Texts(const QList<QAction*>& actions) {
    QStringList texts;
    for (const QAction* action : actions) {
        if (!action->isSeparator())
            texts << (action->menu() != nullptr ? action->menu()->title() : action->text());
    }
    return texts;
}

}  // namespace

class DeviceListKeyboardTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void aTabIntoTheListShowsTheFocusOnARow();
    void shiftF10AndTheMenuKeyOpenTheMenuAtTheCurrentRow();
    void aColumnSortsFromTheKeyboardInNaturalOrder();
    void theHeadersMenuSortsToo();
    void aSortKeepsTheCurrentRowInView();

private:
    TfrmMain* Main() const { return window_->Main(); }
    QTableView* List() const { return window_->List(); }
    QLineEdit* Filter() const {
        return Main()->findChild<QLineEdit*>(QStringLiteral("FilterEdit"));
    }
    QWindow* Handle() const { return Main()->windowHandle(); }
    QStringList Column(int column) const;
    QList<int> SelectedRows() const;
    // Nothing selected, no focus mark, the keyboard in the filter.
    void LeaveTheListEmptyHanded();

    std::optional<test::FleetWindow> window_;
};

void DeviceListKeyboardTest::init() {
    window_.emplace();
    window_->StartFleet({Named(1, "Dock 10", "2.2.1b"), Named(2, "dock 2", "2.10.0"),
                         Named(3, "Dock 1", "2.2.0"), Named(4, "Dock 11", "2.2.1"),
                         Named(5, "Bench", "2.2.0")});
    QVERIFY(QTest::qWaitForWindowActive(Main()));
    window_->Search();
    Main()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Main()));
    QCOMPARE(List()->model()->rowCount(), 5);
}

void DeviceListKeyboardTest::cleanup() {
    window_.reset();
}

QStringList DeviceListKeyboardTest::Column(int column) const {
    QStringList texts;
    for (int row = 0; row < List()->model()->rowCount(); ++row)
        texts << window_->Cell(row, column);
    return texts;
}

QList<int> DeviceListKeyboardTest::SelectedRows() const {
    QList<int> rows;
    for (const QModelIndex& index : List()->selectionModel()->selectedRows())
        rows << index.row();
    std::sort(rows.begin(), rows.end());
    return rows;
}

void DeviceListKeyboardTest::LeaveTheListEmptyHanded() {
    Filter()->setFocus(Qt::OtherFocusReason);
    List()->selectionModel()->clear();
}

void DeviceListKeyboardTest::aTabIntoTheListShowsTheFocusOnARow() {
    struct Case {
        const char* what;
        int focusRow;  // -1: no focus mark
        QList<int> selected;
        Qt::Key key;
        QList<int> expected;
    };
    const Case cases[] = {
        {"no focus mark: the first row", -1, {}, Qt::Key_Tab, {0}},
        {"the focus mark's row", 3, {}, Qt::Key_Tab, {3}},
        {"back with Shift+Tab", 2, {}, Qt::Key_Backtab, {2}},
        {"a selection stays as it is", 4, {1, 3}, Qt::Key_Tab, {1, 3}},
    };
    for (const Case& test : cases) {
        LeaveTheListEmptyHanded();
        if (test.focusRow >= 0)
            List()->selectionModel()->setCurrentIndex(List()->model()->index(test.focusRow, 0),
                                                      QItemSelectionModel::NoUpdate);
        for (const int row : test.selected)
            List()->selectionModel()->select(
                List()->model()->index(row, 0),
                QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QCOMPARE(QApplication::focusWidget(), Filter());
        QTest::keyClick(Handle(), test.key,
                        test.key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
        QCOMPARE(QApplication::focusWidget(), List());
        QVERIFY2(SelectedRows() == test.expected, test.what);
        QVERIFY2(List()->currentIndex().isValid(), test.what);
    }
}

void DeviceListKeyboardTest::shiftF10AndTheMenuKeyOpenTheMenuAtTheCurrentRow() {
    const std::vector<std::pair<const char*, std::function<void()>>> ways{
        {"Shift+F10", [this] { QTest::keyClick(Handle(), Qt::Key_F10, Qt::ShiftModifier); }},
        // The window system turns the Menu key into a context menu event of
        // the keyboard for the focus widget (the list), at a place of its own.
        {"the Menu key",
         [this] {
             QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(1, 1),
                                       List()->mapToGlobal(QPoint(1, 1)));
             QApplication::sendEvent(List(), &menuKey);
         }},
    };
    for (const auto& [what, press] : ways) {
        for (const int focusRow : {-1, 3}) {
            LeaveTheListEmptyHanded();
            List()->setFocus(Qt::MouseFocusReason);
            if (focusRow >= 0)
                List()->setCurrentIndex(List()->model()->index(focusRow, 0));
            const int row = std::max(focusRow, 0);
            const QRect rowRect = List()->visualRect(List()->model()->index(row, 0));
            const QPoint rowBottom = List()->viewport()->mapToGlobal(rowRect.bottomLeft());
            bool opened = false;
            QPoint menuAt;
            QStringList items;
            NextPopup popup([&](QMenu* menu) {
                opened = menu != nullptr;
                if (opened) {
                    menuAt = menu->pos();
                    items = Texts(menu->actions());
                }
            });
            press();
            QVERIFY2(opened, what);
            // At the row, not at the mouse pointer.
            QVERIFY2(qAbs(menuAt.y() - rowBottom.y()) <= 2 && menuAt.x() >= rowBottom.x() &&
                         menuAt.x() <= rowBottom.x() + rowRect.height(),
                     qPrintable(QStringLiteral("%1: menu at %2,%3, row's bottom at %4,%5")
                                    .arg(what)
                                    .arg(menuAt.x())
                                    .arg(menuAt.y())
                                    .arg(rowBottom.x())
                                    .arg(rowBottom.y())));
            QVERIFY2(SelectedRows() == QList<int>{row}, what);
            QVERIFY2(items.contains(window_->Action("actCopyRow")->text()), what);
            QVERIFY2(items.contains(QStringLiteral("Sort &by")), what);
        }
    }
}

void DeviceListKeyboardTest::aColumnSortsFromTheKeyboardInNaturalOrder() {
    struct Case {
        int column;
        Qt::SortOrder order;
        QStringList texts;
    };
    const Case cases[] = {
        {DeviceListModel::kName,
         Qt::AscendingOrder,
         {"Bench", "Dock 1", "dock 2", "Dock 10", "Dock 11"}},
        {DeviceListModel::kName,
         Qt::DescendingOrder,
         {"Dock 11", "Dock 10", "dock 2", "Dock 1", "Bench"}},
        {DeviceListModel::kVersion,
         Qt::AscendingOrder,
         {"2.2.0", "2.2.0", "2.2.1", "2.2.1b", "2.10.0"}},
        {DeviceListModel::kVersion,
         Qt::DescendingOrder,
         {"2.10.0", "2.2.1b", "2.2.1", "2.2.0", "2.2.0"}},
    };
    QHeaderView* header = List()->horizontalHeader();
    for (const Case& test : cases) {
        const QString title = List()->model()->headerData(test.column, Qt::Horizontal).toString();
        List()->setFocus(Qt::OtherFocusReason);
        // Shift+F10, B for "Sort by", then down the columns to the one wanted.
        NextPopup popup([&](QMenu* menu) {
            QVERIFY(menu != nullptr);
            QTest::keyClick(menu, Qt::Key_B);
            auto* sortMenu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            QVERIFY(sortMenu != nullptr && sortMenu != menu);
            for (int step = 0; step < 10 && (sortMenu->activeAction() == nullptr ||
                                             sortMenu->activeAction()->text() != title);
                 ++step)
                QTest::keyClick(sortMenu, Qt::Key_Down);
            QTest::keyClick(sortMenu, Qt::Key_Return);
        });
        QTest::keyClick(Handle(), Qt::Key_F10, Qt::ShiftModifier);
        QVERIFY(popup.Seen());
        QVERIFY(QApplication::activePopupWidget() == nullptr);
        QCOMPARE(Column(test.column), test.texts);
        // The sort mark says which column and which way.
        QCOMPARE(header->sortIndicatorSection(), test.column);
        QCOMPARE(header->sortIndicatorOrder(), test.order);
        QVERIFY(header->isSortIndicatorShown());
    }
    // Equal versions by MAC, reversed with the rest: "Bench" (5) before "Dock 1" (3).
    QCOMPARE(Column(DeviceListModel::kName).mid(3), (QStringList{"Bench", "Dock 1"}));
}

void DeviceListKeyboardTest::theHeadersMenuSortsToo() {
    QHeaderView* header = List()->horizontalHeader();
    QStringList items;
    NextPopup popup([&](QMenu* menu) {
        QVERIFY(menu != nullptr);
        QMenu* sortMenu = menu->findChild<QMenu*>(QStringLiteral("sortMenu"));
        QVERIFY(sortMenu != nullptr);
        items = Texts(sortMenu->actions());
        sortMenu->actions().at(DeviceListModel::kPorts)->trigger();
    });
    emit header->customContextMenuRequested(QPoint(5, 5));
    QCOMPARE(items, (QStringList{"Server Name", "Server Position", "Ports", "IP Address",
                                 "MAC Address", "Firmware Version", "Password"}));
    QCOMPARE(header->sortIndicatorSection(), int{DeviceListModel::kPorts});
    QCOMPARE(Column(DeviceListModel::kPorts), (QStringList{"4", "8", "12", "16", "20"}));
}

void DeviceListKeyboardTest::aSortKeepsTheCurrentRowInView() {
    // Room for two rows: "Bench", last in arrival order, is scrolled to,
    // then sorted to the top.
    List()->setFixedHeight(
        List()->horizontalHeader()->height() + 2 * List()->verticalHeader()->defaultSectionSize() +
        List()->horizontalScrollBar()->sizeHint().height() + 2 * List()->frameWidth());
    QCoreApplication::processEvents();
    List()->setCurrentIndex(List()->model()->index(4, DeviceListModel::kName));
    List()->scrollToBottom();
    QCOMPARE(List()->currentIndex().data().toString(), QStringLiteral("Bench"));
    List()->horizontalHeader()->setSortIndicator(DeviceListModel::kName, Qt::AscendingOrder);
    QCOMPARE(List()->currentIndex().row(), 0);
    QCOMPARE(List()->currentIndex().data().toString(), QStringLiteral("Bench"));
    QVERIFY(List()->viewport()->rect().contains(List()->visualRect(List()->currentIndex())));
}

QUORVEL_QTEST(DeviceListKeyboardTest)
#include "device_list_keyboard_test.moc"

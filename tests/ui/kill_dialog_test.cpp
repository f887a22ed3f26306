/*
 * Exercises TfrmKill on its own over a shown main form: its layout and size for 16 and 32 cells,
 * how the ports text enables ports, marking by mouse, arrows, Space and typed numbers, what Kill
 * sends and shows, and how the dialog resets between showings. init installs a kill-ports callback
 * that appends each mask to masksSent_ and returns confirm_, so a test sets confirm_ false to have
 * the device refuse. A fresh MessageBoxSeam records warnings. Helpers reach the dialog through
 * object names and its PortMarksModel, with ports numbered from 1 and model rows from 0.
 */
#include "ui/kill_dialog.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "main_form_for_test.h"
#include "qt_test_registry.h"
#include "ui/message_box.h"
#include "ui/port_grid_view.h"
#include "ui/port_marks_model.h"
#include "window_system.h"

using PortList = QList<int>;

class KillDialogTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void looksAsLaidOut();
    void thirtyTwoPortsStandInFourRows();
    void aLargerFontGrowsTheDialogInsteadOfClipping();
    void opensCentredWithTheFocusOnKill();
    void portsTextEnablesThatManyPorts_data();
    void portsTextEnablesThatManyPorts();
    void aDisabledPortTakesNoClick();
    void pictureAndNumberToggleTheSameMark();
    void aMarkIsShownByColourAndShape();
    void arrowsAndSpaceMarkThroughTheWindowSystem();
    void typedNumbersMarkPorts_data();
    void typedNumbersMarkPorts();
    void aNumberStillBeingTypedCountsForKill();
    void cellsNamePortAndMarkForAccessibility();
    void killSendsTheMarkedPorts_data();
    void killSendsTheMarkedPorts();
    void killWithNothingMarkedWarns();
    void aKillShowsTheKilledPicturesForASecond();
    void aRefusedKillChangesNothing_data();
    void aRefusedKillChangesNothing();
    void inputDuringTheKillIsIgnored();
    void enterKillsAndEscCloses();
    void theTickRestoresAClosedDialog();
    void reopeningStartsClean_data();
    void reopeningStartsClean();

private:
    // Shows the dialog for a device with the given ports text.
    void Show(const QString& portsText);
    // Hides the dialog and waits until the main form is the active window again.
    void Close();
    // Clicks port's cell on its number, or on the picture beside the number.
    void ClickPort(int port, bool onNumber = false);
    void Kill() { QTest::mouseClick(Button("Button1"), Qt::LeftButton); }
    // A key typed where the focus is.
    void PressKey(Qt::Key key) { QTest::keyClick(QApplication::focusWidget(), key); }
    // A key typed into the dialog's window, as the window system delivers it.
    void PressKeyInWindow(Qt::Key key) { QTest::keyClick(dialog_->windowHandle(), key); }
    // Scans every port up to kMaxPorts, so a mark on a disabled port would show too.
    PortList Marked() const;
    PortList Killed() const;

    PortGridView* Grid() const {
        return dialog_->findChild<PortGridView*>(QStringLiteral("PortGrid"));
    }
    const PortMarksModel& Ports() const { return dialog_->Ports(); }
    // Where port's cell is, in the grid's viewport.
    QRect Cell(int port) const { return Grid()->visualRect(Ports().index(port - 1)); }
    // Reads the ItemIsEnabled flag of row port-1.
    bool Enabled(int port) const {
        return Ports().flags(Ports().index(port - 1)).testFlag(Qt::ItemIsEnabled);
    }
    QPushButton* Button(const char* name) const {
        return dialog_->findChild<QPushButton*>(QLatin1String(name));
    }
    // The timer whose one-second interval ends the killed display.
    QTimer* Timer1() const { return dialog_->findChild<QTimer*>(QStringLiteral("Timer1")); }
    // The timer that runs while a typed number may still grow; it stopping ends the number.
    QTimer* TypingPause() const {
        return dialog_->findChild<QTimer*>(QStringLiteral("typingPause"));
    }

    std::unique_ptr<QMainWindow> mainForm_;
    std::unique_ptr<TfrmKill> dialog_;
    std::unique_ptr<MessageBoxSeam> messages_;
    // Cleared in init; each entry is one mask the dialog handed to the callback.
    std::vector<std::uint32_t> masksSent_;
    // The callback's answer: false makes the kill a refusal.
    bool confirm_ = true;
};

void KillDialogTest::init() {
    mainForm_ = ShowMainForm();
    dialog_ = std::make_unique<TfrmKill>();
    messages_ = std::make_unique<MessageBoxSeam>();
    masksSent_.clear();
    confirm_ = true;
    // Captures this, which outlives the dialog because cleanup destroys the dialog first.
    dialog_->SetKillPorts([this](std::uint32_t mask) {
        masksSent_.push_back(mask);
        return confirm_;
    });
}

void KillDialogTest::cleanup() {
    messages_.reset();
    dialog_.reset();
    mainForm_.reset();
}

void KillDialogTest::Show(const QString& portsText) {
    // The ports text is set before show(), and the tests expect the cells and enabled ports to be
    // in place by the time it is shown.
    dialog_->SetPortsText(portsText);
    dialog_->show();
    QVERIFY(QTest::qWaitForWindowActive(dialog_.get()));
}

void KillDialogTest::Close() {
    dialog_->hide();
    // As a window manager would; the offscreen platform leaves a hidden
    // window active, and showing it again would not give it the focus.
    mainForm_->activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(mainForm_.get()));
}

void KillDialogTest::ClickPort(int port, bool onNumber) {
    const QRect cell = Cell(port);
    // An invalid rectangle fails with the port's number in the message.
    QVERIFY2(cell.isValid(), qPrintable(QString::number(port)));
    // The centre is the number; 4 px right of and 4 px up from the bottom-left corner is the
    // picture.
    const QPoint at = onNumber ? cell.center() : cell.bottomLeft() + QPoint(4, -4);
    QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, {}, at);
}

PortList KillDialogTest::Marked() const {
    PortList ports;
    for (int port = 1; port <= PortMarksModel::kMaxPorts; ++port)
        if (dialog_->IsMarked(port))
            ports.append(port);
    return ports;
}

PortList KillDialogTest::Killed() const {
    PortList ports;
    for (int port = 1; port <= PortMarksModel::kMaxPorts; ++port)
        if (dialog_->ShowsKilled(port))
            ports.append(port);
    return ports;
}

void KillDialogTest::looksAsLaidOut() {
    Show(QStringLiteral("16"));
    QCOMPARE(dialog_->windowTitle(), QStringLiteral("Kill ports"));
    // Close to the 383x79 the dialog was drawn at; the buttons' width is the
    // style's to choose.
    QVERIFY2(dialog_->width() >= 383 && dialog_->width() <= 400,
             qPrintable(QString::number(dialog_->width())));
    QCOMPARE(dialog_->height(), 79);
    QCOMPARE(dialog_->minimumSize(), dialog_->maximumSize());
    // 289 by 58 holds eight 36-wide cells (288) per row and two 29-high rows (58).
    QCOMPARE(Grid()->geometry(), QRect(4, 8, 289, 58));
    // Two rows of eight, 1 to 8 above and 9 to 16 below.
    QCOMPARE(Ports().rowCount(), 16);
    // Port 8 starts at 7 * 36 = 252, and port 9 begins the second row at y 29.
    QCOMPARE(Cell(1), QRect(0, 0, 36, 29));
    QCOMPARE(Cell(8), QRect(252, 0, 36, 29));
    QCOMPARE(Cell(9), QRect(0, 29, 36, 29));
    QCOMPARE(Cell(16), QRect(252, 29, 36, 29));
    // Each cell's display text is its port number.
    for (int port = 1; port <= 16; ++port)
        QCOMPARE(Ports().index(port - 1).data().toString(), QString::number(port));

    // The buttons at the right, one above the other, their texts unclipped.
    QPushButton* kill = Button("Button1");
    QPushButton* exit = Button("Button2");
    QCOMPARE(kill->text(), QStringLiteral("&Kill"));
    QCOMPARE(exit->text(), QStringLiteral("&Exit"));
    QCOMPARE(kill->geometry().top(), 8);
    // Kill stands wholly to the right of the grid, with Exit below it at the same left edge.
    QVERIFY(kill->geometry().left() > Grid()->geometry().right());
    QCOMPARE(exit->geometry().left(), kill->geometry().left());
    QVERIFY(exit->geometry().top() > kill->geometry().bottom());
    // Each button is at least as wide as its text needs and lies inside the dialog.
    for (QPushButton* button : {kill, exit}) {
        QVERIFY(button->width() >= button->sizeHint().width());
        QVERIFY(dialog_->rect().contains(button->geometry()));
    }
}

void KillDialogTest::thirtyTwoPortsStandInFourRows() {
    Show(QStringLiteral("16"));
    // The two-row size that the later showings are compared against.
    const QSize twoRows = dialog_->size();
    Close();

    Show(QStringLiteral("24"));
    QCOMPARE(Ports().rowCount(), 32);
    // Four rows are 4 * 29 = 116 high, so the dialog grows by exactly the 58 of two more rows and
    // keeps its width.
    QCOMPARE(Grid()->size(), QSize(289, 116));
    QCOMPARE(dialog_->size(), twoRows + QSize(0, 58));
    QCOMPARE(Cell(17), QRect(0, 58, 36, 29));
    // Port 32 is in row 3 (y 87 = 3 * 29) and column 7 (x 252).
    QCOMPARE(Cell(32), QRect(252, 87, 36, 29));
    QCOMPARE(Button("Button1")->geometry().top(), 8);
    Close();

    // Back to a small device, back to two rows.
    Show(QStringLiteral("4"));
    // Four ports need only 16 cells, and the dialog shrinks back to its two-row size.
    QCOMPARE(Ports().rowCount(), 16);
    QCOMPARE(dialog_->size(), twoRows);
}

void KillDialogTest::aLargerFontGrowsTheDialogInsteadOfClipping() {
    QFont large = dialog_->font();
    // Three times the point size, with a longer Exit text, is the stress.
    large.setPointSize(large.pointSize() * 3);
    dialog_->setFont(large);
    Button("Button2")->setText(QStringLiteral("&Exit without killing"));
    Show(QStringLiteral("16"));
    for (QPushButton* button : {Button("Button1"), Button("Button2")}) {
        QVERIFY(button->width() >= button->sizeHint().width());
        QVERIFY(button->height() >= button->sizeHint().height());
        QVERIFY(dialog_->rect().contains(button->geometry()));
        // Grown buttons may neither overlap the grid nor leave the dialog.
        QVERIFY(!button->geometry().intersects(Grid()->geometry()));
    }
    QVERIFY(dialog_->width() > 383);
}

void KillDialogTest::opensCentredWithTheFocusOnKill() {
    Show(QStringLiteral("8"));
    // Centred over the main window at 100,50 of 500x400.
    const QSize outer = dialog_->frameGeometry().size();
    // The outer frame's top-left centres it over that area, rounding down.
    QCOMPARE(dialog_->frameGeometry().topLeft(),
             QPoint(100 + (500 - outer.width()) / 2, 50 + (400 - outer.height()) / 2));
    QCOMPARE(QApplication::focusWidget(), Button("Button1"));
    // The tab order is Kill, Exit, grid, and back to Kill.
    PressKey(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), Button("Button2"));
    PressKey(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), Grid());
    PressKey(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), Button("Button1"));
}

void KillDialogTest::portsTextEnablesThatManyPorts_data() {
    QTest::addColumn<QString>("portsText");
    QTest::addColumn<int>("enabled");
    QTest::addColumn<int>("cells");
    // Ports enabled are the number in the text, capped at 32; cells are 16 up to sixteen ports and
    // 32 beyond. Empty text, letters, '8.5' and '-3' all enable none.
    QTest::newRow("none") << "0" << 0 << 16;
    QTest::newRow("one") << "1" << 1 << 16;
    QTest::newRow("eight") << "8" << 8 << 16;
    QTest::newRow("all sixteen") << "16" << 16 << 16;
    QTest::newRow("seventeen") << "17" << 17 << 32;
    QTest::newRow("twenty-four") << "24" << 24 << 32;
    QTest::newRow("all thirty-two") << "32" << 32 << 32;
    QTest::newRow("more than thirty-two") << "48" << 32 << 32;
    QTest::newRow("negative") << "-3" << 0 << 16;
    QTest::newRow("not a number") << "abc" << 0 << 16;
    QTest::newRow("empty") << "" << 0 << 16;
    QTest::newRow("not whole") << "8.5" << 0 << 16;
}

void KillDialogTest::portsTextEnablesThatManyPorts() {
    QFETCH(QString, portsText);
    QFETCH(int, enabled);
    QFETCH(int, cells);
    Show(portsText);
    QCOMPARE(Ports().rowCount(), cells);
    // Rows of eight cells, 29 high each: 16 cells give 58, 32 give 116.
    QCOMPARE(Grid()->height(), cells / 8 * 29);
    for (int port = 1; port <= cells; ++port)
        QCOMPARE(Enabled(port), port <= enabled);
    // Kill stays enabled even when no port is.
    QVERIFY(Button("Button1")->isEnabled());
}

void KillDialogTest::aDisabledPortTakesNoClick() {
    Show(QStringLiteral("8"));
    // Ports 9 and 16 are clicked on their pictures and 12 on its number, all beyond the device's
    // 8.
    ClickPort(9);
    ClickPort(12, true);
    ClickPort(16);
    QCOMPARE(Marked(), PortList());

    // The last port there is, next to the first one missing, still takes it.
    ClickPort(8, true);
    QCOMPARE(Marked(), PortList({8}));
    Close();

    // On 24 ports, 25 and 32 are disabled and 24 still takes its click.
    Show(QStringLiteral("24"));
    ClickPort(25);
    ClickPort(32, true);
    ClickPort(24);
    QCOMPARE(Marked(), PortList({24}));
}

void KillDialogTest::pictureAndNumberToggleTheSameMark() {
    Show(QStringLiteral("16"));
    // A picture click marks 3 and a number click on 3 clears it: both spots toggle one mark.
    ClickPort(3);
    QCOMPARE(Marked(), PortList({3}));
    ClickPort(3, true);
    QCOMPARE(Marked(), PortList());
    ClickPort(11, true);
    ClickPort(2);
    QCOMPARE(Marked(), PortList({2, 11}));
    ClickPort(11);
    QCOMPARE(Marked(), PortList({2}));

    // Other buttons, and a press dragged off the port, are no clicks.
    QWidget* viewport = Grid()->viewport();
    // A right click, a press released outside, and a press released on another cell: none toggles,
    // and port 2 stays the only mark.
    QTest::mouseClick(viewport, Qt::RightButton, {}, Cell(5).center());
    QTest::mousePress(viewport, Qt::LeftButton, {}, Cell(6).center());
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(-20, -20));
    QTest::mousePress(viewport, Qt::LeftButton, {}, Cell(6).center());
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, Cell(7).center());
    QCOMPARE(Marked(), PortList({2}));
    QCOMPARE(Killed(), PortList());

    // A quick second click counts as one too.
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, Cell(4).center());
    // The double click toggled port 4 twice, on and back off, so the marks are still only port 2.
    QCOMPARE(Marked(), PortList({2}));
}

void KillDialogTest::aMarkIsShownByColourAndShape() {
    Show(QStringLiteral("8"));
    ClickPort(4);
    // Port 12 is beyond the 8-port device, so only 4 is marked.
    ClickPort(12);
    QCOMPARE(Marked(), PortList({4}));
    // No focus frame in the picture: the grid's focus is elsewhere.
    Button("Button1")->setFocus();
    const QImage shown = Grid()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The grab is in device pixels, so logical points are scaled by this ratio before pixels are
    // read.
    const qreal ratio = shown.devicePixelRatio();

    QFont bold = dialog_->font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    // Where the number is drawn, with a pixel to spare for smoothing.
    const auto numberArea = [&](int port) {
        // The number's box is measured with the dialog's font made bold, centred in the cell, and
        // grown by 2 px on each side.
        QRect text = metrics.boundingRect(QString::number(port));
        text.moveCenter(Cell(port).center());
        return text.adjusted(-2, -2, 2, 2);
    };
    const auto pixel = [&](int port, const QPoint& offset) {
        return shown.pixelColor((QPointF(Cell(port).topLeft() + offset) * ratio).toPoint());
    };
    const auto hasRed = [&](int port) {
        const QRect area = numberArea(port);
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor c = shown.pixelColor((QPointF(x, y) * ratio).toPoint());
                // A pixel counts as red with red above 200 and green and blue each below 80.
                if (c.red() > 200 && c.green() < 80 && c.blue() < 80)
                    return true;
            }
        return false;
    };
    // The marked number is red; the unmarked and the missing ones are not.
    QVERIFY(hasRed(4));
    QVERIFY(!hasRed(5));
    QVERIFY(!hasRed(12));

    // Outside the numbers, the marked cell differs from its unmarked
    // neighbour in brightness, not only in hue: it reads in grey too.
    int differing = 0;
    const QRect number4 = numberArea(4).translated(-Cell(4).topLeft());
    const QRect number5 = numberArea(5).translated(-Cell(5).topLeft());
    for (int y = 0; y < 29; ++y)
        for (int x = 0; x < 36; ++x) {
            const QPoint offset(x, y);
            if (number4.contains(offset) || number5.contains(offset))
                continue;
            // A grey difference of at least 64 out of 255 counts; at least 100 of a cell's 36 * 29
            // = 1044 pixels outside the numbers must differ.
            if (std::abs(qGray(pixel(4, offset).rgb()) - qGray(pixel(5, offset).rgb())) >= 64)
                ++differing;
        }
    QVERIFY2(differing >= 100, qPrintable(QString::number(differing)));

    // With the grid's focus, a frame shows the current port, 4, and only it.
    Grid()->setFocus();
    const QImage focused = Grid()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect cell4(Cell(4).topLeft() * ratio, Cell(4).size() * ratio);
    // The focus frame changes cell 4.
    QVERIFY(focused.copy(cell4) != shown.copy(cell4));
    QImage elsewhere = focused;
    // Painting the unfocused cell 4 over the focused picture must give back the unfocused picture,
    // so nothing outside cell 4 changed.
    QPainter(&elsewhere).drawImage(cell4.topLeft(), shown.copy(cell4));
    QCOMPARE(elsewhere, shown);
}

void KillDialogTest::arrowsAndSpaceMarkThroughTheWindowSystem() {
    Show(QStringLiteral("16"));
    // From Kill, back one step to the grid, onto its first port.
    QTest::keyClick(dialog_->windowHandle(), Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), Grid());
    // The grid takes the focus on row 0, port 1.
    QCOMPARE(Grid()->currentIndex().row(), 0);
    PressKeyInWindow(Qt::Key_Space);
    QCOMPARE(Marked(), PortList({1}));

    // Past the edges the current port stays.
    PressKeyInWindow(Qt::Key_Left);
    PressKeyInWindow(Qt::Key_Up);
    QCOMPARE(Grid()->currentIndex().row(), 0);
    // Right twice reaches row 2 (port 3), and Down moves eight to row 10 (port 11); with only two
    // rows, a further Down stays there.
    PressKeyInWindow(Qt::Key_Right);
    PressKeyInWindow(Qt::Key_Right);
    PressKeyInWindow(Qt::Key_Down);
    QCOMPARE(Grid()->currentIndex().row(), 10);
    PressKeyInWindow(Qt::Key_Down);
    QCOMPARE(Grid()->currentIndex().row(), 10);
    PressKeyInWindow(Qt::Key_Space);
    QCOMPARE(Marked(), PortList({1, 11}));
    // Space twice after End toggles whichever port End reached on and then off, so the marks are
    // unchanged.
    PressKeyInWindow(Qt::Key_End);
    PressKeyInWindow(Qt::Key_Space);
    PressKeyInWindow(Qt::Key_Space);
    QCOMPARE(Marked(), PortList({1, 11}));

    // Return is still Kill, with the focus in the grid.
    PressKeyInWindow(Qt::Key_Return);
    // 0x401 is bit 0 (port 1) plus bit 10 (port 11).
    QCOMPARE(masksSent_, std::vector<std::uint32_t>{0x401});
    QCOMPARE(Killed(), PortList({1, 11}));
}

void KillDialogTest::typedNumbersMarkPorts_data() {
    QTest::addColumn<QString>("portsText");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<PortList>("atOnce");
    QTest::addColumn<PortList>("afterPause");
    // atOnce is read right after typing, afterPause once the typing pause has ended. A digit that
    // could still begin a valid port waits, such as '1' on 16 ports or '3' on 32; one that cannot
    // marks at once. Out-of-range numbers, 0, and a device with no ports mark nothing, and typing
    // 12 twice toggles port 12 on and off.
    QTest::newRow("1, 2 is port 12") << "16"
                                     << "12" << PortList({12}) << PortList({12});
    QTest::newRow("3 cannot grow on 16") << "16"
                                         << "3" << PortList({3}) << PortList({3});
    QTest::newRow("1 waits for a second digit") << "16"
                                                << "1" << PortList() << PortList({1});
    QTest::newRow("17 is beyond 16") << "16"
                                     << "17" << PortList() << PortList();
    QTest::newRow("9 is beyond 8") << "8"
                                   << "9" << PortList() << PortList();
    QTest::newRow("no port 0") << "16"
                               << "0" << PortList() << PortList();
    QTest::newRow("3 may grow on 32") << "32"
                                      << "3" << PortList() << PortList({3});
    QTest::newRow("3, 2 is port 32") << "32"
                                     << "32" << PortList({32}) << PortList({32});
    QTest::newRow("4 cannot grow on 32") << "32"
                                         << "4" << PortList({4}) << PortList({4});
    QTest::newRow("twice toggles back") << "16"
                                        << "1212" << PortList() << PortList();
    QTest::newRow("none on no ports") << "0"
                                      << "1" << PortList() << PortList();
}

void KillDialogTest::typedNumbersMarkPorts() {
    QFETCH(QString, portsText);
    QFETCH(QString, typed);
    QFETCH(PortList, atOnce);
    QFETCH(PortList, afterPause);
    Show(portsText);
    Grid()->setFocus();
    TypeThroughWindowSystem(Grid(), typed);
    QCOMPARE(Marked(), atOnce);
    // Waits up to 3 s for the pause to end.
    QTRY_VERIFY_WITH_TIMEOUT(!TypingPause()->isActive(), 3000);
    QCOMPARE(Marked(), afterPause);
    // The current port follows the last number typed.
    if (!afterPause.isEmpty())
        QCOMPARE(Grid()->currentIndex().row(), afterPause.back() - 1);
}

void KillDialogTest::aNumberStillBeingTypedCountsForKill() {
    Show(QStringLiteral("16"));
    Grid()->setFocus();
    TypeThroughWindowSystem(Grid(), QStringLiteral("1"));
    QCOMPARE(Marked(), PortList());
    // Return while '1' is still pending counts it: mask 0x1 is port 1, though it was not yet
    // marked.
    PressKeyInWindow(Qt::Key_Return);
    QCOMPARE(masksSent_, std::vector<std::uint32_t>{0x1});

    // Or when the focus leaves for Kill.
    QTRY_VERIFY_WITH_TIMEOUT(Button("Button1")->isEnabled(), 3000);
    Grid()->setFocus();
    TypeThroughWindowSystem(Grid(), QStringLiteral("1"));
    Kill();
    // The number pending when Kill is clicked counts the same way, so a second 0x1 is sent.
    QCOMPARE(masksSent_, std::vector<std::uint32_t>({0x1, 0x1}));
}

void KillDialogTest::cellsNamePortAndMarkForAccessibility() {
    Show(QStringLiteral("24"));
    ClickPort(12);
    const auto text = [this](int port) {
        // The text a cell gives for the accessibility role: its port number, and its state when
        // marked, killed or beyond the device.
        return Ports().index(port - 1).data(Qt::AccessibleTextRole).toString();
    };
    QCOMPARE(text(12), QStringLiteral("Port 12, marked"));
    QCOMPARE(text(13), QStringLiteral("Port 13"));
    QCOMPARE(text(30), QStringLiteral("Port 30, not on this device"));

    // What a screen reader gets from the grid's cells.
    QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(Grid());
    QVERIFY(grid != nullptr);
    QCOMPARE(grid->childCount(), 32);
    QCOMPARE(grid->child(11)->text(QAccessible::Name), QStringLiteral("Port 12, marked"));
    QVERIFY(grid->child(11)->state().checked);
    QVERIFY(!grid->child(12)->state().checked);
    QCOMPARE(grid->child(29)->text(QAccessible::Name),
             QStringLiteral("Port 30, not on this device"));

    Kill();
    // After the kill, port 12's text changes from marked to killed.
    QCOMPARE(text(12), QStringLiteral("Port 12, killed"));
}

void KillDialogTest::killSendsTheMarkedPorts_data() {
    QTest::addColumn<QString>("portsText");
    QTest::addColumn<PortList>("ports");
    QTest::addColumn<std::uint32_t>("mask");
    // Bit n-1 for each port n: port 9 is 0x100, ports 1 and 32 make 0x80000001, and port 17 is
    // 0x10000.
    QTest::newRow("ports 1 and 3") << "16" << PortList({1, 3}) << std::uint32_t{0x0005};
    QTest::newRow("port 16 alone") << "16" << PortList({16}) << std::uint32_t{0x8000};
    QTest::newRow("port 9 by its number") << "16" << PortList({-9}) << std::uint32_t{0x0100};
    QTest::newRow("ports 1 and 32") << "32" << PortList({1, -32}) << std::uint32_t{0x80000001};
    QTest::newRow("port 17 of 17") << "17" << PortList({17}) << std::uint32_t{0x10000};
    PortList all;
    for (int port = 1; port <= 32; ++port)
        all.append(port % 2 == 0 ? port : -port);
    QTest::newRow("all sixteen") << "16" << all.mid(0, 16) << std::uint32_t{0xFFFF};
    QTest::newRow("all thirty-two") << "32" << all << std::uint32_t{0xFFFFFFFF};
}

void KillDialogTest::killSendsTheMarkedPorts() {
    // A negative port is clicked on its number.
    QFETCH(QString, portsText);
    QFETCH(PortList, ports);
    QFETCH(std::uint32_t, mask);
    Show(portsText);
    for (const int port : ports)
        ClickPort(std::abs(port), port < 0);
    Kill();
    // Exactly one mask per Kill, with no warning.
    QCOMPARE(masksSent_, std::vector<std::uint32_t>{mask});
    QVERIFY(messages_->Messages().empty());
}

void KillDialogTest::killWithNothingMarkedWarns() {
    Show(QStringLiteral("8"));
    ClickPort(5);
    // Port 5 is marked and then unmarked, which leaves nothing marked.
    ClickPort(5, true);
    Kill();
    // Nothing is sent, one warning appears, and the dialog stays open with Kill enabled.
    QVERIFY(masksSent_.empty());
    QCOMPARE(messages_->Messages().size(), std::size_t{1});
    QCOMPARE(messages_->Messages()[0].text, QStringLiteral("Please select at least one port!"));
    QCOMPARE(messages_->Messages()[0].kind, quorvel::MessageKind::kWarning);
    QVERIFY(dialog_->isVisible());
    QVERIFY(Button("Button1")->isEnabled());
}

void KillDialogTest::aKillShowsTheKilledPicturesForASecond() {
    Show(QStringLiteral("8"));
    ClickPort(2);
    // Port 2 is marked on its picture and port 5 on its number.
    ClickPort(5, true);
    QElapsedTimer sinceKill;
    sinceKill.start();
    Kill();

    QCOMPARE(Killed(), PortList({2, 5}));
    QCOMPARE(Marked(), PortList({2, 5}));
    QVERIFY(!Button("Button1")->isEnabled());
    QVERIFY(messages_->Messages().empty());
    // The pictures stand for the timer's second; a loaded machine may only
    // show them longer, so the wait below allows more.
    QVERIFY(Timer1()->isActive());
    QCOMPARE(Timer1()->interval(), 1000);
    // Enter again meanwhile neither kills nor closes.
    PressKey(Qt::Key_Return);
    QVERIFY(dialog_->isVisible());
    // Still only the first mask.
    QCOMPARE(masksSent_.size(), std::size_t{1});

    // Waits up to 10 s for the display to end, then requires at least 900 ms since the click.
    QTRY_VERIFY_WITH_TIMEOUT(Killed().isEmpty(), 10000);
    QVERIFY2(sinceKill.elapsed() >= 900, qPrintable(QString::number(sinceKill.elapsed())));
    // When the display ends, the marks are cleared and Kill comes back without its timer.
    QCOMPARE(Marked(), PortList());
    QVERIFY(Button("Button1")->isEnabled());
    QVERIFY(!Timer1()->isActive());
    // Enter means Kill again.
    QCOMPARE(QApplication::focusWidget(), Button("Button1"));

    // Marked again, the ports can be killed again.
    ClickPort(5);
    Kill();
    // 0x12 is ports 2 and 5 (0x2 + 0x10); 0x10 is port 5 alone.
    QCOMPARE(masksSent_, std::vector<std::uint32_t>({0x12, 0x10}));
}

void KillDialogTest::aRefusedKillChangesNothing_data() {
    QTest::addColumn<bool>("withoutCommand");
    QTest::newRow("device refused") << false;
    QTest::newRow("no command set") << true;
}

void KillDialogTest::aRefusedKillChangesNothing() {
    QFETCH(bool, withoutCommand);
    confirm_ = false;
    if (withoutCommand)
        dialog_->SetKillPorts({});
    Show(QStringLiteral("8"));
    ClickPort(1);
    ClickPort(7);
    Kill();

    // A refusal keeps the marks, shows nothing killed, leaves Kill enabled with the focus, starts
    // no timer and raises no warning.
    QCOMPARE(Marked(), PortList({1, 7}));
    QCOMPARE(Killed(), PortList());
    QVERIFY(Button("Button1")->isEnabled());
    QCOMPARE(QApplication::focusWidget(), Button("Button1"));
    QVERIFY(!Timer1()->isActive());
    QVERIFY(messages_->Messages().empty());

    Kill();
    const std::vector<std::uint32_t> expected =
        withoutCommand ? std::vector<std::uint32_t>{} : std::vector<std::uint32_t>{0x41, 0x41};
    // The second Kill sends 0x41 (ports 1 and 7) again; with no command set, nothing reaches
    // masksSent_.
    QCOMPARE(masksSent_, expected);
}

void KillDialogTest::inputDuringTheKillIsIgnored() {
    // The command waits in a nested event loop that lets the operator's input
    // reach this dialog.
    Show(QStringLiteral("8"));
    // The replacement clicks, presses keys and types while the command is still running.
    dialog_->SetKillPorts([this](std::uint32_t mask) {
        masksSent_.push_back(mask);
        ClickPort(3);
        ClickPort(4, true);
        PressKey(Qt::Key_Return);
        Grid()->setFocus();
        PressKeyInWindow(Qt::Key_Right);
        PressKeyInWindow(Qt::Key_Space);
        TypeThroughWindowSystem(Grid(), QStringLiteral("5"));
        PressKeyInWindow(Qt::Key_Return);
        return true;
    });
    ClickPort(3);
    Kill();
    // Only the first mask, 0x4 for port 3, is sent; the clicks, Space, typed '5' and Return during
    // the command change neither marks nor killed pictures.
    QCOMPARE(masksSent_, std::vector<std::uint32_t>{0x4});
    QCOMPARE(Killed(), PortList({3}));
    QCOMPARE(Marked(), PortList({3}));
}

void KillDialogTest::enterKillsAndEscCloses() {
    Show(QStringLiteral("8"));
    // Kill is the default button, so Return reaches it.
    QVERIFY(Button("Button1")->isDefault());
    ClickPort(6);
    PressKey(Qt::Key_Return);
    // 0x20 is port 6, and the dialog stays open after the kill.
    QCOMPARE(masksSent_, std::vector<std::uint32_t>{0x20});
    QVERIFY(dialog_->isVisible());

    dialog_->setResult(QDialog::Accepted);  // so that the rejection shows
    PressKey(Qt::Key_Escape);
    QVERIFY(!dialog_->isVisible());
    QCOMPARE(dialog_->result(), int(QDialog::Rejected));

    // Exit rejects in the same way as Esc.
    Show(QStringLiteral("8"));
    dialog_->setResult(QDialog::Accepted);
    QTest::mouseClick(Button("Button2"), Qt::LeftButton);
    QVERIFY(!dialog_->isVisible());
    QCOMPARE(dialog_->result(), int(QDialog::Rejected));
}

void KillDialogTest::theTickRestoresAClosedDialog() {
    Show(QStringLiteral("8"));
    ClickPort(1);
    Kill();
    // Closed while the one-second timer still runs.
    dialog_->reject();
    QVERIFY(!dialog_->isVisible());

    QSignalSpy tick(Timer1(), &QTimer::timeout);
    // Waits up to 2 s for a tick; the tick still clears the marks and killed pictures and
    // re-enables Kill while the dialog is hidden.
    QVERIFY(tick.wait(2000));
    QCOMPARE(Killed(), PortList());
    QCOMPARE(Marked(), PortList());
    QVERIFY(Button("Button1")->isEnabled());
}

void KillDialogTest::reopeningStartsClean_data() {
    QTest::addColumn<bool>("killFirst");
    QTest::addColumn<QString>("firstPorts");
    QTest::newRow("marked only") << false << "16";
    QTest::newRow("right after a kill") << true << "16";
    QTest::newRow("thirty-two, right after a kill") << true << "32";
}

void KillDialogTest::reopeningStartsClean() {
    QFETCH(bool, killFirst);
    QFETCH(QString, firstPorts);
    Show(firstPorts);
    ClickPort(2);
    ClickPort(14);
    // Port 30 exists only on the 32-port showing.
    if (firstPorts == QStringLiteral("32"))
        ClickPort(30);
    if (killFirst) {
        Kill();
        // The kill's timer is still running when the dialog closes.
        QVERIFY(Timer1()->isActive());
    }
    Close();

    // Reopened for a device with only 4 ports.
    Show(QStringLiteral("4"));
    QCOMPARE(Marked(), PortList());
    QCOMPARE(Killed(), PortList());
    QVERIFY(Button("Button1")->isEnabled());
    // No tick left from before to clear what is marked now.
    QVERIFY(!Timer1()->isActive());
    QCOMPARE(Ports().rowCount(), 16);
    // Port 14, marked before, is now a disabled cell.
    QVERIFY(!Enabled(14));
    // The focus is back on Kill.
    QCOMPARE(QApplication::focusWidget(), Button("Button1"));
}

// Registers the class with the test runner.
QUORVEL_QTEST(KillDialogTest)
#include "kill_dialog_test.moc"

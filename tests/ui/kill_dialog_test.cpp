#include "ui/kill_dialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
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

using PortList = QList<int>;

class KillDialogTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void looksAsLaidOut();
    void opensCentredWithTheFocusOnKill();
    void portsTextEnablesThatManyPorts_data();
    void portsTextEnablesThatManyPorts();
    void aDisabledPortTakesNoClick();
    void pictureAndNumberToggleTheSameMark();
    void aMarkIsARedBoldNumber();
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
    void Close();
    // Clicks port's picture, or its number.
    void ClickPort(int port, bool onNumber = false);
    void Kill() { QTest::mouseClick(Button("Button1"), Qt::LeftButton); }
    // A key typed where the focus is.
    void PressKey(Qt::Key key) { QTest::keyClick(QApplication::focusWidget(), key); }
    PortList Marked() const;
    PortList Killed() const;

    QLabel* Label(const QString& name) const { return dialog_->findChild<QLabel*>(name); }
    QPushButton* Button(const char* name) const {
        return dialog_->findChild<QPushButton*>(QLatin1String(name));
    }
    QTimer* Timer1() const { return dialog_->findChild<QTimer*>(QStringLiteral("Timer1")); }

    std::unique_ptr<QMainWindow> mainForm_;
    std::unique_ptr<TfrmKill> dialog_;
    std::unique_ptr<MessageBoxSeam> messages_;
    std::vector<std::uint32_t> masksSent_;
    bool confirm_ = true;
};

void KillDialogTest::init() {
    mainForm_ = ShowMainForm();
    dialog_ = std::make_unique<TfrmKill>();
    messages_ = std::make_unique<MessageBoxSeam>();
    masksSent_.clear();
    confirm_ = true;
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
    const QString name = QStringLiteral("%1%2").arg(onNumber ? "Label" : "Image").arg(port);
    QLabel* target = Label(name);
    QVERIFY2(target != nullptr, qPrintable(name));
    QTest::mouseClick(target, Qt::LeftButton);
}

PortList KillDialogTest::Marked() const {
    PortList ports;
    for (int port = 1; port <= 16; ++port)
        if (dialog_->IsMarked(port))
            ports.append(port);
    return ports;
}

PortList KillDialogTest::Killed() const {
    PortList ports;
    for (int port = 1; port <= 16; ++port)
        if (dialog_->ShowsKilled(port))
            ports.append(port);
    return ports;
}

void KillDialogTest::looksAsLaidOut() {
    Show(QStringLiteral("16"));
    QCOMPARE(dialog_->windowTitle(), QStringLiteral("Kill ports"));
    QCOMPARE(dialog_->size(), QSize(383, 79));
    QCOMPARE(dialog_->minimumSize(), dialog_->maximumSize());
    QCOMPARE(Label("Image1")->geometry(), QRect(4, 8, 38, 29));
    QCOMPARE(Label("Image9")->geometry(), QRect(4, 37, 38, 29));
    QCOMPARE(Label("Label1")->geometry(), QRect(20, 16, 8, 13));
    QCOMPARE(Label("Label16")->geometry(), QRect(268, 45, 15, 13));
    QCOMPARE(Button("Button1")->geometry(), QRect(304, 8, 75, 23));
    QCOMPARE(Button("Button2")->geometry(), QRect(304, 40, 75, 23));
    QCOMPARE(Button("Button1")->text(), QStringLiteral("&Kill"));
    QCOMPARE(Button("Button2")->text(), QStringLiteral("&Exit"));
    QVERIFY(!Label("imgNormal")->isVisible());
    QVERIFY(!Label("imgKill")->isVisible());

    // Each number is written on its own picture, in front of it.
    for (int port = 1; port <= 16; ++port) {
        QLabel* picture = Label(QStringLiteral("Image%1").arg(port));
        QLabel* number = Label(QStringLiteral("Label%1").arg(port));
        QCOMPARE(number->text(), QString::number(port));
        QVERIFY(picture->geometry().contains(number->geometry()));
        QCOMPARE(dialog_->childAt(number->geometry().center()), number);
        QVERIFY(!picture->pixmap().isNull());
        QCOMPARE(number->focusPolicy(), Qt::NoFocus);
        QCOMPARE(picture->focusPolicy(), Qt::NoFocus);
    }
}

void KillDialogTest::opensCentredWithTheFocusOnKill() {
    Show(QStringLiteral("8"));
    // 100 + (500 - 387) / 2, 50 + (400 - 83) / 2
    QCOMPARE(dialog_->frameGeometry().topLeft(), QPoint(156, 208));
    QCOMPARE(QApplication::focusWidget(), Button("Button1"));
    PressKey(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), Button("Button2"));
    PressKey(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), Button("Button1"));
}

void KillDialogTest::portsTextEnablesThatManyPorts_data() {
    QTest::addColumn<QString>("portsText");
    QTest::addColumn<int>("enabled");
    QTest::newRow("none") << "0" << 0;
    QTest::newRow("one") << "1" << 1;
    QTest::newRow("eight") << "8" << 8;
    QTest::newRow("all sixteen") << "16" << 16;
    QTest::newRow("more than sixteen") << "24" << 16;
    QTest::newRow("negative") << "-3" << 0;
    QTest::newRow("not a number") << "abc" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("not whole") << "8.5" << 0;
}

void KillDialogTest::portsTextEnablesThatManyPorts() {
    QFETCH(QString, portsText);
    QFETCH(int, enabled);
    Show(portsText);
    for (int port = 1; port <= 16; ++port) {
        const bool present = port <= enabled;
        QCOMPARE(Label(QStringLiteral("Image%1").arg(port))->isEnabled(), present);
        QCOMPARE(Label(QStringLiteral("Label%1").arg(port))->isEnabled(), present);
    }
    QVERIFY(Button("Button1")->isEnabled());
}

void KillDialogTest::aDisabledPortTakesNoClick() {
    Show(QStringLiteral("8"));
    ClickPort(9);
    ClickPort(12, true);
    ClickPort(16);
    QCOMPARE(Marked(), PortList());

    // The last port there is, next to the first one missing, still takes it.
    ClickPort(8, true);
    QCOMPARE(Marked(), PortList({8}));
}

void KillDialogTest::pictureAndNumberToggleTheSameMark() {
    Show(QStringLiteral("16"));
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
    QTest::mouseClick(Label("Image5"), Qt::RightButton);
    QTest::mousePress(Label("Image6"), Qt::LeftButton);
    QTest::mouseRelease(Label("Image6"), Qt::LeftButton, {}, QPoint(-20, -20));
    QCOMPARE(Marked(), PortList({2}));
    QCOMPARE(Killed(), PortList());
}

void KillDialogTest::aMarkIsARedBoldNumber() {
    Show(QStringLiteral("8"));
    QLabel* number = Label("Label4");
    const auto shownColour = [number] {
        return number->palette().color(QPalette::Active, QPalette::WindowText);
    };
    QCOMPARE(shownColour(), QColor(Qt::black));
    ClickPort(4);
    QCOMPARE(shownColour(), QColor(255, 0, 0));
    QVERIFY(number->font().bold());
    QCOMPARE(number->font().family(), dialog_->font().family());
    QCOMPARE(number->font().pointSize(), dialog_->font().pointSize());

    // A missing port is greyed, never red or black.
    QLabel* missing = Label("Label12");
    QVERIFY(!missing->isEnabled());
    const QColor greyed = missing->palette().color(QPalette::Disabled, QPalette::WindowText);
    QCOMPARE(missing->palette().color(QPalette::WindowText), greyed);
    QVERIFY(greyed != QColor(255, 0, 0));
}

void KillDialogTest::killSendsTheMarkedPorts_data() {
    QTest::addColumn<PortList>("ports");
    QTest::addColumn<std::uint32_t>("mask");
    QTest::newRow("ports 1 and 3") << PortList({1, 3}) << std::uint32_t{0x0005};
    QTest::newRow("port 16 alone") << PortList({16}) << std::uint32_t{0x8000};
    QTest::newRow("port 9 by its number") << PortList({-9}) << std::uint32_t{0x0100};
    PortList all;
    for (int port = 1; port <= 16; ++port)
        all.append(port % 2 == 0 ? port : -port);
    QTest::newRow("all sixteen") << all << std::uint32_t{0xFFFF};
}

void KillDialogTest::killSendsTheMarkedPorts() {
    // A negative port is clicked on its number.
    QFETCH(PortList, ports);
    QFETCH(std::uint32_t, mask);
    Show(QStringLiteral("16"));
    for (const int port : ports)
        ClickPort(std::abs(port), port < 0);
    Kill();
    QCOMPARE(masksSent_, std::vector<std::uint32_t>{mask});
    QVERIFY(messages_->Messages().empty());
}

void KillDialogTest::killWithNothingMarkedWarns() {
    Show(QStringLiteral("8"));
    ClickPort(5);
    ClickPort(5, true);
    Kill();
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
    ClickPort(5, true);
    QElapsedTimer sinceKill;
    sinceKill.start();
    Kill();

    QCOMPARE(Killed(), PortList({2, 5}));
    QCOMPARE(Marked(), PortList({2, 5}));
    QVERIFY(!Button("Button1")->isEnabled());
    QVERIFY(messages_->Messages().empty());
    // Enter again meanwhile neither kills nor closes.
    PressKey(Qt::Key_Return);
    QVERIFY(dialog_->isVisible());
    QCOMPARE(masksSent_.size(), std::size_t{1});

    QTRY_VERIFY_WITH_TIMEOUT(Killed().isEmpty(), 2000);
    QVERIFY2(sinceKill.elapsed() >= 900, qPrintable(QString::number(sinceKill.elapsed())));
    QCOMPARE(Marked(), PortList());
    QVERIFY(Button("Button1")->isEnabled());
    QVERIFY(!Timer1()->isActive());
    // Enter means Kill again.
    QCOMPARE(QApplication::focusWidget(), Button("Button1"));

    // Marked again, the ports can be killed again.
    ClickPort(5);
    Kill();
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

    QCOMPARE(Marked(), PortList({1, 7}));
    QCOMPARE(Killed(), PortList());
    QVERIFY(Button("Button1")->isEnabled());
    QCOMPARE(QApplication::focusWidget(), Button("Button1"));
    QVERIFY(!Timer1()->isActive());
    QVERIFY(messages_->Messages().empty());

    Kill();
    const std::vector<std::uint32_t> expected =
        withoutCommand ? std::vector<std::uint32_t>{} : std::vector<std::uint32_t>{0x41, 0x41};
    QCOMPARE(masksSent_, expected);
}

void KillDialogTest::inputDuringTheKillIsIgnored() {
    // The command waits in a nested event loop that lets the operator's input
    // reach this dialog.
    Show(QStringLiteral("8"));
    dialog_->SetKillPorts([this](std::uint32_t mask) {
        masksSent_.push_back(mask);
        ClickPort(3);
        ClickPort(4, true);
        PressKey(Qt::Key_Return);
        return true;
    });
    ClickPort(3);
    Kill();
    QCOMPARE(masksSent_, std::vector<std::uint32_t>{0x4});
    QCOMPARE(Killed(), PortList({3}));
    QCOMPARE(Marked(), PortList({3}));
}

void KillDialogTest::enterKillsAndEscCloses() {
    Show(QStringLiteral("8"));
    QVERIFY(Button("Button1")->isDefault());
    ClickPort(6);
    PressKey(Qt::Key_Return);
    QCOMPARE(masksSent_, std::vector<std::uint32_t>{0x20});
    QVERIFY(dialog_->isVisible());

    dialog_->setResult(QDialog::Accepted);  // so that the rejection shows
    PressKey(Qt::Key_Escape);
    QVERIFY(!dialog_->isVisible());
    QCOMPARE(dialog_->result(), int(QDialog::Rejected));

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
    dialog_->reject();
    QVERIFY(!dialog_->isVisible());

    QSignalSpy tick(Timer1(), &QTimer::timeout);
    QVERIFY(tick.wait(2000));
    QCOMPARE(Killed(), PortList());
    QCOMPARE(Marked(), PortList());
    QVERIFY(Button("Button1")->isEnabled());
}

void KillDialogTest::reopeningStartsClean_data() {
    QTest::addColumn<bool>("killFirst");
    QTest::newRow("marked only") << false;
    QTest::newRow("right after a kill") << true;
}

void KillDialogTest::reopeningStartsClean() {
    QFETCH(bool, killFirst);
    Show(QStringLiteral("16"));
    ClickPort(2);
    ClickPort(14);
    if (killFirst) {
        Kill();
        QVERIFY(Timer1()->isActive());
    }
    Close();

    Show(QStringLiteral("4"));
    QCOMPARE(Marked(), PortList());
    QCOMPARE(Killed(), PortList());
    QVERIFY(Button("Button1")->isEnabled());
    // No tick left from before to clear what is marked now.
    QVERIFY(!Timer1()->isActive());
    QVERIFY(!Label("Image14")->isEnabled());
    QCOMPARE(QApplication::focusWidget(), Button("Button1"));
}

QUORVEL_QTEST(KillDialogTest)
#include "kill_dialog_test.moc"

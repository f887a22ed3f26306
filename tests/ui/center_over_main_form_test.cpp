#include "ui/center_over_main_form.h"

#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include "main_form_for_test.h"
#include "qt_test_registry.h"

class CenterOverMainFormTest : public QObject {
    Q_OBJECT

private slots:
    void placesByTheRule_data();
    void placesByTheRule();
    void movesTheDialogOverTheMainForm();
    void leavesTheDialogAloneWithoutAMainForm();
    void forgetsADestroyedMainForm();
};

void CenterOverMainFormTest::placesByTheRule_data() {
    QTest::addColumn<QRect>("mainForm");
    QTest::addColumn<QSize>("dialog");
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QPoint>("expected");

    QTest::newRow("centred") << QRect(100, 50, 500, 400) << QSize(300, 100)
                             << QRect(0, 0, 1024, 768) << QPoint(200, 200);
    QTest::newRow("centred, before the screen's right edge counts")
        << QRect(600, 0, 568, 100) << QSize(300, 100) << QRect(0, 0, 4000, 768) << QPoint(734, 0);
    QTest::newRow("held back by the screen's right edge")
        << QRect(600, 0, 568, 100) << QSize(300, 100) << QRect(0, 0, 1024, 768) << QPoint(724, 0);
    QTest::newRow("pushed to the screen's left edge")
        << QRect(-200, 0, 568, 100) << QSize(300, 100) << QRect(0, 0, 1024, 768) << QPoint(0, 0);
    QTest::newRow("odd negative difference rounds toward zero")
        << QRect(100, 100, 300, 200) << QSize(305, 205) << QRect(0, 0, 1024, 768) << QPoint(98, 98);
    QTest::newRow("odd positive difference rounds toward zero")
        << QRect(100, 100, 305, 205) << QSize(300, 200) << QRect(0, 0, 1024, 768)
        << QPoint(102, 102);
    QTest::newRow("wider than the screen ends left of it")
        << QRect(0, 0, 800, 100) << QSize(1100, 100) << QRect(0, 0, 1024, 768) << QPoint(-76, 0);
    QTest::newRow("pushed to the screen's top edge")
        << QRect(0, -300, 400, 400) << QSize(200, 200) << QRect(0, 0, 1024, 768) << QPoint(100, 0);
    QTest::newRow("held back by the screen's bottom edge")
        << QRect(0, 500, 400, 400) << QSize(200, 200) << QRect(0, 0, 1024, 768) << QPoint(100, 568);
    QTest::newRow("taller than the screen ends above it")
        << QRect(0, 0, 400, 400) << QSize(200, 900) << QRect(0, 0, 1024, 768) << QPoint(100, -132);
    // A second monitor right of and below the first: its edges count, not 0.
    QTest::newRow("on a second monitor, centred there")
        << QRect(2000, 100, 500, 400) << QSize(300, 100) << QRect(1920, 0, 1280, 1024)
        << QPoint(2100, 250);
    QTest::newRow("on a second monitor, pushed to its left edge")
        << QRect(1800, 100, 300, 400) << QSize(500, 100) << QRect(1920, 0, 1280, 1024)
        << QPoint(1920, 250);
    QTest::newRow("on a monitor below, held back by its bottom edge")
        << QRect(0, 1500, 400, 400) << QSize(200, 200) << QRect(0, 768, 1024, 768)
        << QPoint(100, 1336);
}

void CenterOverMainFormTest::placesByTheRule() {
    QFETCH(QRect, mainForm);
    QFETCH(QSize, dialog);
    QFETCH(QRect, screen);
    QFETCH(QPoint, expected);
    QCOMPARE(CenteredOverMainForm(mainForm, dialog, screen), expected);
}

void CenterOverMainFormTest::movesTheDialogOverTheMainForm() {
    QCOMPARE(QGuiApplication::primaryScreen()->size(), kScreenSize);
    const auto mainForm = ShowMainForm(QRect(600, 100, 300, 200));
    QDialog dialog;
    dialog.resize(250, 100);  // not shown yet: no frame

    CenterOverMainForm(&dialog);

    // 600 + 25 = 625 runs past the screen's right edge; 800 - 250 = 550.
    QCOMPARE(dialog.frameGeometry().topLeft(), QPoint(550, 150));
}

void CenterOverMainFormTest::leavesTheDialogAloneWithoutAMainForm() {
    SetMainForm(nullptr);
    QDialog dialog;
    dialog.setGeometry(10, 20, 250, 100);

    CenterOverMainForm(&dialog);

    QCOMPARE(dialog.geometry(), QRect(10, 20, 250, 100));
}

void CenterOverMainFormTest::forgetsADestroyedMainForm() {
    auto mainForm = ShowMainForm();
    QCOMPARE(MainForm(), mainForm.get());
    mainForm.reset();
    QCOMPARE(MainForm(), nullptr);
}

QUORVEL_QTEST(CenterOverMainFormTest)
#include "center_over_main_form_test.moc"

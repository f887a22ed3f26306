/*
 * Checks the message-box helpers from the outside. CreateMessageBox builds a box that is inspected
 * without being shown. ShowMessage is tested twice: once while a MessageBoxSeam records messages
 * instead of showing them, and once for real, with a zero-interval timer answering the modal box
 * from inside its own event loop. AskToConfirm is answered the same way, by a key press. Each test
 * makes its own main form through ShowMainForm and frees it at scope end. The last test shows real
 * boxes and checks that each is wide enough for its bold caption.
 */
#include "ui/message_box.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <memory>
#include <vector>

#include "main_form_for_test.h"
#include "qt_test_registry.h"

using quorvel::MessageKind;

// These declarations let QTest data columns and QFETCH carry the two enums.
Q_DECLARE_METATYPE(MessageKind)
Q_DECLARE_METATYPE(DefaultAnswer)

class MessageBoxTest : public QObject {
    Q_OBJECT

private slots:
    void boxHasCaptionIconAndOneOkButton_data();
    void boxHasCaptionIconAndOneOkButton();
    void seamRecordsInsteadOfShowing();
    void showsAModalBoxThatOkCloses();
    void aConfirmationNamesItsActionReturnConfirmsEscCancels_data();
    void aConfirmationNamesItsActionReturnConfirmsEscCancels();
    void everyBoxIsWideEnoughForItsCaption();
};

// Each row pairs a message kind with the standard icon that a box of that kind must carry.
void MessageBoxTest::boxHasCaptionIconAndOneOkButton_data() {
    QTest::addColumn<MessageKind>("kind");
    QTest::addColumn<QMessageBox::Icon>("icon");
    QTest::newRow("warning") << MessageKind::kWarning << QMessageBox::Warning;
    QTest::newRow("information") << MessageKind::kInformation << QMessageBox::Information;
}

void MessageBoxTest::boxHasCaptionIconAndOneOkButton() {
    QFETCH(MessageKind, kind);
    QFETCH(QMessageBox::Icon, icon);
    // The box has no parent and is never shown, so its properties are read straight off the
    // returned object, which frees it at scope end.
    const auto box = CreateMessageBox(nullptr, QStringLiteral("Device reboot OK!"), kind);

    QCOMPARE(box->windowTitle(), QStringLiteral("Quorvel utility"));
    QCOMPARE(box->text(), QStringLiteral("Device reboot OK!"));
    QCOMPARE(box->icon(), icon);
    QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
    // The flag comparison alone would not rule out a custom button added beside Ok, so the button
    // count is checked too.
    QCOMPARE(box->buttons().size(), 1);
}

void MessageBoxTest::seamRecordsInsteadOfShowing() {
    const auto mainForm = ShowMainForm();
    // The seam acts for as long as it lives. Both calls, with a parent and without one, must land
    // in its record in call order, and no modal widget may appear.
    MessageBoxSeam seam;

    ShowMessage(mainForm.get(), QStringLiteral("first"), MessageKind::kWarning);
    ShowMessage(nullptr, QStringLiteral("second"), MessageKind::kInformation);

    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QCOMPARE(seam.Messages().size(), std::size_t{2});
    QCOMPARE(seam.Messages()[0].text, QStringLiteral("first"));
    QCOMPARE(seam.Messages()[0].kind, MessageKind::kWarning);
    QCOMPARE(seam.Messages()[0].caption, QStringLiteral("Quorvel utility"));
    QCOMPARE(seam.Messages()[1].text, QStringLiteral("second"));
    QCOMPARE(seam.Messages()[1].kind, MessageKind::kInformation);
}

void MessageBoxTest::showsAModalBoxThatOkCloses() {
    const auto mainForm = ShowMainForm();
    QString shownText;
    bool modal = false;
    // Answers the box once it is up, from inside its modal loop.
    QTimer answer;
    // A zero interval fires on every pass of the event loop. The lambda therefore keeps polling
    // until ShowMessage's modal loop has put the box up; before that, activeModalWidget is null
    // and it returns.
    answer.setInterval(0);
    connect(&answer, &QTimer::timeout, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr)
            return;
        // The timer is stopped first so that a later tick cannot press Return into whatever modal
        // widget comes next.
        answer.stop();
        shownText = box->text();
        modal = box->isModal();
        QTest::keyClick(box, Qt::Key_Return);
    });
    answer.start();

    // This call blocks until the box is answered, so the checks below only run after the timer has
    // closed it.
    ShowMessage(mainForm.get(), QStringLiteral("Ports killed OK!"), MessageKind::kInformation);

    QCOMPARE(shownText, QStringLiteral("Ports killed OK!"));
    QVERIFY(modal);
    // A null modal widget here shows that Return really closed the box.
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

// With kAction, Return confirms; with kCancel, Return picks Cancel. Esc cancels in every row.
void MessageBoxTest::aConfirmationNamesItsActionReturnConfirmsEscCancels_data() {
    QTest::addColumn<DefaultAnswer>("defaultAnswer");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("confirmed");
    QTest::newRow("Return") << DefaultAnswer::kAction << int(Qt::Key_Return) << true;
    QTest::newRow("Esc") << DefaultAnswer::kAction << int(Qt::Key_Escape) << false;
    // A question whose yes could do harm: Return is Cancel.
    QTest::newRow("Return, Cancel by default")
        << DefaultAnswer::kCancel << int(Qt::Key_Return) << false;
    QTest::newRow("Esc, Cancel by default")
        << DefaultAnswer::kCancel << int(Qt::Key_Escape) << false;
}

void MessageBoxTest::aConfirmationNamesItsActionReturnConfirmsEscCancels() {
    QFETCH(DefaultAnswer, defaultAnswer);
    QFETCH(int, key);
    QFETCH(bool, confirmed);
    const auto mainForm = ShowMainForm();
    QStringList buttons;
    QTimer answer;
    answer.setInterval(0);
    connect(&answer, &QTimer::timeout, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The key goes through the box's window handle, so the box must be visible as well as
        // modal before the key is pressed.
        if (box == nullptr || !box->isVisible())
            return;
        answer.stop();
        for (const QAbstractButton* button : box->buttons())
            buttons << button->text();
        QTest::keyClick(box->windowHandle(), static_cast<Qt::Key>(key));
    });
    answer.start();

    QCOMPARE(AskToConfirm(mainForm.get(), QStringLiteral("Reboot Alpha?"), QStringLiteral("Reboot"),
                          defaultAnswer),
             confirmed);
    // The list is sorted so the check does not depend on the order in which the platform lays out
    // the buttons.
    buttons.sort();
    QCOMPARE(buttons, (QStringList{"Cancel", "Reboot"}));
}

void MessageBoxTest::everyBoxIsWideEnoughForItsCaption() {
    QFont bold = QApplication::font();
    bold.setBold(true);
    // The caption, and room for a title bar's icon and three buttons.
    const int needed =
        QFontMetrics(bold).horizontalAdvance(QStringLiteral("Quorvel utility")) + 3 * 24 + 24;
    // For example, a caption 100 px wide in bold gives needed = 100 + 3 * 24 + 24 = 196 px. Both a
    // plain box and a confirmation must reach that width.
    std::vector<std::unique_ptr<QMessageBox>> boxes;
    boxes.push_back(CreateMessageBox(nullptr, QStringLiteral("OK"), MessageKind::kInformation));
    boxes.push_back(CreateConfirmation(nullptr, QStringLiteral("Go?"), QStringLiteral("Go")));
    for (const auto& box : boxes) {
        box->show();
        // The width is read only once the window system has exposed the window and given it its
        // size.
        QVERIFY(QTest::qWaitForWindowExposed(box.get()));
        QVERIFY2(
            box->width() >= needed,
            qPrintable(
                QStringLiteral("%1 px for a box of \"%2\"").arg(box->width()).arg(box->text())));
        // Each box is hidden before the next one is shown, so only one is up at a time.
        box->hide();
    }
}

// Hands the class to the project's QTest registration macro.
QUORVEL_QTEST(MessageBoxTest)
#include "message_box_test.moc"

/*
 * Drives the IP-address dialog TfrmIP as an operator would, over a main form from ShowMainForm:
 * where and with what focus it opens, its tab order, when OK is enabled, the length limit, which
 * texts it accepts or refuses with a warning, the optional device line and the optional
 * confirmation callback. init builds a fresh main form and dialog for every test function and data
 * row. A MessageBoxSeam, where one is created, records the message boxes raised while it lives, so
 * tests read them from seam.Messages().
 */
#include "ui/ip_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "frontend/address_refusal.h"
#include "main_form_for_test.h"
#include "qt_test_registry.h"
#include "typing.h"
#include "ui/message_box.h"

class IpDialogTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void opensCentredOverTheMainFormAtEveryShowing();
    void opensWithTheFocusInTheField();
    void tabGoesFieldOkCancel();
    void okIsOfferedExactlyWhenSomethingIsTyped();
    void enterOnAGreyedOkDoesNothing();
    void escOrCancelRejects_data();
    void escOrCancelRejects();
    void takesAtMostFifteenCharacters();
    void acceptsAddressesAndKeepsThemAsTyped_data();
    void acceptsAddressesAndKeepsThemAsTyped();
    void refusesOtherTextsWithAWarning_data();
    void refusesOtherTextsWithAWarning();
    void clearEmptiesTheFieldAndGreysOk();
    void theDeviceIsNamedInALineThatWraps();
    void aConfirmationRefusedKeepsTheDialogOpen_data();
    void aConfirmationRefusedKeepsTheDialogOpen();

private:
    // Waits for the dialog to become the active window, so the focus checks that follow see its
    // real focus widget; a failed QVERIFY here returns only from Show, but the failure is still
    // recorded.
    void Show();
    // Looked up by object name at each call; the result is null if the dialog has no QLineEdit of
    // that name.
    QLineEdit* Edit1() const { return dialog_->findChild<QLineEdit*>(QStringLiteral("Edit1")); }
    QPushButton* Button(const char* name) const {
        return dialog_->findChild<QPushButton*>(QLatin1String(name));
    }

    // Both are owned here and replaced in init, so no state carries from one test to the next.
    std::unique_ptr<QMainWindow> mainForm_;
    std::unique_ptr<TfrmIP> dialog_;
};

void IpDialogTest::init() {
    mainForm_ = ShowMainForm();
    dialog_ = std::make_unique<TfrmIP>();
}

void IpDialogTest::cleanup() {
    // The dialog is released before the main form, the reverse of the order init creates them in.
    dialog_.reset();
    mainForm_.reset();
}

void IpDialogTest::Show() {
    dialog_->show();
    QVERIFY(QTest::qWaitForWindowActive(dialog_.get()));
}

void IpDialogTest::opensCentredOverTheMainFormAtEveryShowing() {
    Show();
    const QSize frame = dialog_->frameGeometry().size();
    // The outer frame is the client size plus kFrameWidth on each side, which fixes the size that
    // centring is then judged against.
    QCOMPARE(frame, dialog_->size() + QSize(2 * kFrameWidth, 2 * kFrameWidth));
    // Centring uses the outer frame, not the client area, over the main form's place.
    QCOMPARE(dialog_->frameGeometry().topLeft(), CentredOver(kMainFormPlace, frame));
    dialog_->reject();

    // Moving the main form and showing again proves the position is worked out at every showing,
    // not once at construction.
    mainForm_->move(0, 0);
    Show();
    QCOMPARE(dialog_->frameGeometry().topLeft(),
             CentredOver(QRect(QPoint(0, 0), kMainFormPlace.size()), frame));
}

void IpDialogTest::opensWithTheFocusInTheField() {
    Show();
    QCOMPARE(QApplication::focusWidget(), Edit1());
}

void IpDialogTest::tabGoesFieldOkCancel() {
    Show();
    QTest::keyClicks(Edit1(), QStringLiteral("10.0.0.1"));
    // Tab from the field goes to Button1 (OK), then Button2 (Cancel), and wraps back to the field.
    QTest::keyClick(dialog_.get(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), Button("Button1"));
    QTest::keyClick(dialog_.get(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), Button("Button2"));
    QTest::keyClick(dialog_.get(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), Edit1());
}

// OK starts greyed but already default; one character enables it, and only deleting the last
// character greys it again.
void IpDialogTest::okIsOfferedExactlyWhenSomethingIsTyped() {
    Show();
    QPushButton* ok = Button("Button1");
    QVERIFY(!ok->isEnabled());
    QVERIFY(ok->isDefault());

    QTest::keyClicks(Edit1(), QStringLiteral("1"));
    QVERIFY(ok->isEnabled());
    QTest::keyClicks(Edit1(), QStringLiteral("0"));
    QVERIFY(ok->isEnabled());

    QTest::keyClick(Edit1(), Qt::Key_Backspace);
    QVERIFY(ok->isEnabled());
    QTest::keyClick(Edit1(), Qt::Key_Backspace);
    QVERIFY(!ok->isEnabled());
}

void IpDialogTest::enterOnAGreyedOkDoesNothing() {
    // The seam exists before the keys, so any warning an Enter on the empty field raised would be
    // recorded; none may be.
    MessageBoxSeam seam;
    Show();
    QTest::keyClick(Edit1(), Qt::Key_Return);
    // Both Return and the keypad's Enter are tried.
    QTest::keyClick(Edit1(), Qt::Key_Enter);

    QVERIFY(dialog_->isVisible());
    // Result stays Rejected, the value a dialog has before it is ever accepted.
    QCOMPARE(dialog_->result(), int(QDialog::Rejected));
    QVERIFY(seam.Messages().empty());
}

void IpDialogTest::escOrCancelRejects_data() {
    QTest::addColumn<bool>("byEsc");
    QTest::newRow("Esc") << true;
    QTest::newRow("Cancel") << false;
}

void IpDialogTest::escOrCancelRejects() {
    QFETCH(bool, byEsc);
    Show();
    QTest::keyClicks(Edit1(), QStringLiteral("192.168.1.10"));
    dialog_->setResult(QDialog::Accepted);  // so that the rejection shows

    if (byEsc)
        QTest::keyClick(Edit1(), Qt::Key_Escape);
    else
        QTest::mouseClick(Button("Button2"), Qt::LeftButton);

    QVERIFY(!dialog_->isVisible());
    QCOMPARE(dialog_->result(), int(QDialog::Rejected));
}

void IpDialogTest::takesAtMostFifteenCharacters() {
    Show();
    // Sixteen characters are typed; the final '5' is dropped, leaving the first fifteen.
    QTest::keyClicks(Edit1(), QStringLiteral("111.222.133.2445"));
    QCOMPARE(dialog_->Text(), QStringLiteral("111.222.133.244"));
}

void IpDialogTest::acceptsAddressesAndKeepsThemAsTyped_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("four decimal parts") << QStringLiteral("192.168.1.10");
    // Exactly fifteen characters, the field's limit, and still accepted.
    QTest::newRow("fifteen characters") << QStringLiteral("255.255.255.254");
}

void IpDialogTest::acceptsAddressesAndKeepsThemAsTyped() {
    QFETCH(QString, text);
    MessageBoxSeam seam;
    Show();
    TypeText(Edit1(), text);
    QTest::keyClick(Edit1(), Qt::Key_Return);

    QVERIFY(!dialog_->isVisible());
    QCOMPARE(dialog_->result(), int(QDialog::Accepted));
    // Text() returns the field exactly as typed, with nothing normalised.
    QCOMPARE(dialog_->Text(), text);
    QVERIFY(seam.Messages().empty());
}

void IpDialogTest::refusesOtherTextsWithAWarning_data() {
    QTest::addColumn<QString>("text");
    // byEnter alternates rows between Return and a click on OK, so both routes reach the same
    // refusal.
    QTest::addColumn<bool>("byEnter");
    QTest::newRow("no address") << QStringLiteral("0.0.0.0") << true;
    QTest::newRow("limited broadcast") << QStringLiteral("255.255.255.255") << false;
    QTest::newRow("part out of range") << QStringLiteral("1.2.3.256") << true;
    QTest::newRow("letters") << QStringLiteral("abc") << false;
    // The space is refused rather than trimmed, and Text() afterwards still holds it.
    QTest::newRow("trailing space") << QStringLiteral("1.2.3.4 ") << true;
    QTest::newRow("five parts") << QStringLiteral("1.2.3.4.5") << true;
    QTest::newRow("not Latin") << QStringLiteral("1.2.3.\u0661") << true;
    // Held to the command line's four decimal numbers: a short or octal form
    // could name another device than the one meant.
    QTest::newRow("three parts") << QStringLiteral("10.1.2") << true;
    QTest::newRow("three parts, the last taken as two") << QStringLiteral("127.0.16") << false;
    QTest::newRow("one number") << QStringLiteral("167772161") << true;
    QTest::newRow("leading zero") << QStringLiteral("10.0.0.010") << true;
    QTest::newRow("hexadecimal and octal parts") << QStringLiteral("0x0A.010.0.1") << false;
}

void IpDialogTest::refusesOtherTextsWithAWarning() {
    QFETCH(QString, text);
    QFETCH(bool, byEnter);
    MessageBoxSeam seam;
    Show();
    TypeText(Edit1(), text);

    if (byEnter)
        QTest::keyClick(Edit1(), Qt::Key_Return);
    else
        QTest::mouseClick(Button("Button1"), Qt::LeftButton);

    // Exactly one warning per refusal, whose text has two lines split at '\n'.
    QCOMPARE(seam.Messages().size(), std::size_t{1});
    // The message, and the reason on a line of its own.
    const QStringList lines = seam.Messages()[0].text.split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 2);
    // The first line quotes the typed text in square brackets; the second must equal
    // AddressRefusalReason for the same text, so the dialog and that function give the same
    // reason.
    QCOMPARE(lines[0], QStringLiteral("Invalidate IP address [%1]").arg(text));
    QCOMPARE(lines[1].toStdString(), quorvel::AddressRefusalReason(text.toStdString()));
    QCOMPARE(seam.Messages()[0].kind, quorvel::MessageKind::kWarning);
    QCOMPARE(seam.Messages()[0].caption, QStringLiteral("Quorvel utility"));
    // A refusal leaves the dialog open and not accepted, with the text kept so that it can be
    // corrected.
    QVERIFY(dialog_->isVisible());
    QCOMPARE(dialog_->result(), int(QDialog::Rejected));
    QCOMPARE(dialog_->Text(), text);
}

void IpDialogTest::clearEmptiesTheFieldAndGreysOk() {
    Show();
    QTest::keyClicks(Edit1(), QStringLiteral("10.0.0.1"));
    // Clear empties the field and, as with Backspace, greys OK again.
    dialog_->Clear();
    QCOMPARE(dialog_->Text(), QString());
    QVERIFY(!Button("Button1")->isEnabled());
}

void IpDialogTest::theDeviceIsNamedInALineThatWraps() {
    const QString identity =
        QStringLiteral("Loading dock north, second floor (10.20.30.40, 02-51-00-00-00-0C)");
    dialog_->Clear();
    // Only the second argument, the identity, is checked to appear in the label's text.
    dialog_->SetDevice(QStringLiteral("Loading dock north, second floor (10.20.30.40)"), identity,
                       QStringLiteral("10.20.30.40"));
    Show();
    auto* label = dialog_->findChild<QLabel*>(QStringLiteral("DeviceLabel"));
    QVERIFY(label->isVisible());
    QVERIFY(label->text().contains(identity));
    // Wrapped within the dialog, whole: as tall as its text needs at its width.
    QVERIFY(label->wordWrap());
    QVERIFY(label->geometry().right() < dialog_->width());
    // heightForWidth at the label's own width equals its height, so no wrapped line is cut off;
    // the next check proves it did wrap to more than one line.
    QCOMPARE(label->height(), label->heightForWidth(label->width()));
    QVERIFY(label->height() > label->fontMetrics().height());
    // The field keeps the focus, and its size.
    QCOMPARE(QApplication::focusWidget(), Edit1());
    // The long device line must not widen the field from its 137.
    QCOMPARE(Edit1()->width(), 137);
    dialog_->reject();

    // A dialog of no device in particular has no such line.
    dialog_->Clear();
    // Clear alone hides the device line again and restores the plain title; the label pointer from
    // the first showing is reused, so the same widget is checked.
    Show();
    QVERIFY(!label->isVisible());
    QCOMPARE(dialog_->windowTitle(), QStringLiteral("Input the IP address"));
}

void IpDialogTest::aConfirmationRefusedKeepsTheDialogOpen_data() {
    QTest::addColumn<bool>("confirmed");
    QTest::newRow("yes") << true;
    QTest::newRow("no") << false;
}

void IpDialogTest::aConfirmationRefusedKeepsTheDialogOpen() {
    QFETCH(bool, confirmed);
    MessageBoxSeam seam;
    dialog_->Clear();
    QStringList asked;
    // The callback records each text it is asked about and returns the row's answer; it captures
    // locals by reference, which holds because the dialog is shown and closed within this
    // function.
    dialog_->SetConfirm([&](const QString& text) {
        asked << text;
        return confirmed;
    });
    Show();
    TypeText(Edit1(), QStringLiteral("10.0.0.9"));
    QTest::keyClick(Edit1(), Qt::Key_Return);

    // Asked exactly once, with the text as typed.
    QCOMPARE(asked, QStringList{QStringLiteral("10.0.0.9")});
    // Yes accepts and hides the dialog; no leaves it open and Rejected, with the focus back in the
    // field.
    QCOMPARE(dialog_->isVisible(), !confirmed);
    QCOMPARE(dialog_->result(), int(confirmed ? QDialog::Accepted : QDialog::Rejected));
    QCOMPARE(dialog_->Text(), QStringLiteral("10.0.0.9"));
    QVERIFY(seam.Messages().empty());
    if (!confirmed)
        QCOMPARE(QApplication::focusWidget(), Edit1());
}

// Registers the class with the test runner.
QUORVEL_QTEST(IpDialogTest)
#include "ip_dialog_test.moc"

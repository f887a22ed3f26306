/*
 * Tests the password dialog TfrmPasswd, opened over a main form from ShowMainForm. It checks where
 * the dialog opens, its focus and tab order, how Return, Esc and its two buttons end it, and the
 * length limit and masking of its field. It also checks how TakePassword hands over the text and
 * empties the field, and the wrapping device line that SetDevice adds. init builds a fresh dialog
 * for each test, and cleanup frees it before the main form. The helpers find widgets by object
 * name, so renaming them in the dialog breaks these tests.
 */
#include "ui/password_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "main_form_for_test.h"
#include "qt_test_registry.h"
#include "typing.h"

class PasswordDialogTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void opensCentredOverTheMainForm();
    void opensWithTheFocusInTheField();
    void tabGoesOkCancelField();
    void okAcceptsAnEmptyPassword_data();
    void okAcceptsAnEmptyPassword();
    void escOrCancelRejects_data();
    void escOrCancelRejects();
    void takesAtMostThirtyTwoCharacters();
    void masksWhatIsTyped();
    void takingThePasswordEmptiesTheField();
    void theDeviceIsNamedInALineThatWraps();

private:
    void Show();
    QLineEdit* Edit1() const { return dialog_->findChild<QLineEdit*>(QStringLiteral("Edit1")); }
    QPushButton* Button(const char* name) const {
        return dialog_->findChild<QPushButton*>(QLatin1String(name));
    }

    std::unique_ptr<QMainWindow> mainForm_;
    std::unique_ptr<TfrmPasswd> dialog_;
};

void PasswordDialogTest::init() {
    mainForm_ = ShowMainForm();
    // The dialog is created without a parent, yet the centring test expects it over the main form.
    dialog_ = std::make_unique<TfrmPasswd>();
}

void PasswordDialogTest::cleanup() {
    // The dialog is freed before the main form it opens over.
    dialog_.reset();
    mainForm_.reset();
}

void PasswordDialogTest::Show() {
    dialog_->show();
    QVERIFY(QTest::qWaitForWindowActive(dialog_.get()));
}

void PasswordDialogTest::opensCentredOverTheMainForm() {
    Show();
    const QSize frame = dialog_->frameGeometry().size();
    // The frame adds kFrameWidth on each side, so the outer size is the client size plus twice
    // that in each direction.
    QCOMPARE(frame, dialog_->size() + QSize(2 * kFrameWidth, 2 * kFrameWidth));
    // 100 + (500 - 288) / 2, 50 + (400 - 79) / 2
    QCOMPARE(dialog_->frameGeometry().topLeft(), CentredOver(kMainFormPlace, frame));
}

void PasswordDialogTest::opensWithTheFocusInTheField() {
    Show();
    QCOMPARE(QApplication::focusWidget(), Edit1());
}

void PasswordDialogTest::tabGoesOkCancelField() {
    Show();
    // Tab runs from the field to Button1 (OK), then to Button2 (Cancel), then wraps back to the
    // field.
    QTest::keyClick(dialog_.get(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), Button("Button1"));
    QTest::keyClick(dialog_.get(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), Button("Button2"));
    QTest::keyClick(dialog_.get(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), Edit1());
}

void PasswordDialogTest::okAcceptsAnEmptyPassword_data() {
    QTest::addColumn<bool>("byEnter");
    QTest::newRow("Enter") << true;
    QTest::newRow("OK") << false;
}

void PasswordDialogTest::okAcceptsAnEmptyPassword() {
    QFETCH(bool, byEnter);
    Show();
    // Because Button1 is the default button, Return pressed in the field accepts the dialog.
    QVERIFY(Button("Button1")->isDefault());

    if (byEnter)
        QTest::keyClick(Edit1(), Qt::Key_Return);
    else
        QTest::mouseClick(Button("Button1"), Qt::LeftButton);

    QVERIFY(!dialog_->isVisible());
    QCOMPARE(dialog_->result(), int(QDialog::Accepted));
    // Nothing was typed, yet the dialog accepts and hands over an empty password.
    QCOMPARE(dialog_->TakePassword().Text(), "");
}

void PasswordDialogTest::escOrCancelRejects_data() {
    QTest::addColumn<bool>("byEsc");
    QTest::newRow("Esc") << true;
    QTest::newRow("Cancel") << false;
}

void PasswordDialogTest::escOrCancelRejects() {
    QFETCH(bool, byEsc);
    Show();
    // Text is typed first, which shows that rejection ends the dialog whatever the field holds.
    QTest::keyClicks(Edit1(), QStringLiteral("secret"));
    dialog_->setResult(QDialog::Accepted);  // so that the rejection shows

    if (byEsc)
        QTest::keyClick(Edit1(), Qt::Key_Escape);
    else
        QTest::mouseClick(Button("Button2"), Qt::LeftButton);

    QVERIFY(!dialog_->isVisible());
    QCOMPARE(dialog_->result(), int(QDialog::Rejected));
}

void PasswordDialogTest::takesAtMostThirtyTwoCharacters() {
    Show();
    // The string has 36 characters: 26 letters and 10 digits. The field keeps the first 32, which
    // drops 6789.
    QTest::keyClicks(Edit1(), QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789"));
    QTest::keyClick(Edit1(), Qt::Key_Return);
    QCOMPARE(dialog_->TakePassword().Text(), "abcdefghijklmnopqrstuvwxyz012345");
}

void PasswordDialogTest::masksWhatIsTyped() {
    Show();
    QTest::keyClicks(Edit1(), QStringLiteral("pa55"));
    QCOMPARE(Edit1()->echoMode(), QLineEdit::Password);
    QCOMPARE(Edit1()->displayText(), QStringLiteral("****"));
}

void PasswordDialogTest::takingThePasswordEmptiesTheField() {
    Show();
    TypeText(Edit1(), QStringLiteral("pa55 w\u00f6rd"));
    QTest::keyClick(Edit1(), Qt::Key_Return);

    const quorvel::DevicePassword password = dialog_->TakePassword();
    // Text() yields UTF-8, so the letter ö arrives as the two bytes C3 B6.
    QCOMPARE(password.Text(), "pa55 w\xc3\xb6rd");
    // Taking the password empties the field, so a second take returns an empty text.
    QCOMPARE(Edit1()->text(), QString());
    QCOMPARE(dialog_->TakePassword().Text(), "");
}

void PasswordDialogTest::theDeviceIsNamedInALineThatWraps() {
    const QString identity =
        QStringLiteral("Loading dock north, second floor (10.20.30.40, 02-51-00-00-00-0C)");
    // The size hint is read before any device is set; the dialog must keep this width once the
    // device line is added.
    const QSize bare = dialog_->sizeHint();
    dialog_->Clear();
    dialog_->SetDevice(QStringLiteral("Loading dock north, second floor (10.20.30.40)"), identity);
    Show();
    auto* label = dialog_->findChild<QLabel*>(QStringLiteral("DeviceLabel"));
    QVERIFY(label->isVisible());
    QVERIFY(label->text().contains(identity));
    QVERIFY(dialog_->windowTitle().startsWith(QStringLiteral("Input the device password: ")));
    // No wider than the dialog without it: the line wraps, and shows whole.
    QCOMPARE(dialog_->width(), bare.width());
    // The label's height matches its height-for-width, so the wrapped text shows whole. Being
    // taller than one line proves that it wrapped.
    QCOMPARE(label->height(), label->heightForWidth(label->width()));
    QVERIFY(label->height() > label->fontMetrics().height());
    QCOMPARE(QApplication::focusWidget(), Edit1());
    dialog_->reject();

    // After Clear, the device label is hidden and the title loses its device suffix when the
    // dialog is shown again.
    dialog_->Clear();
    Show();
    QVERIFY(!label->isVisible());
    QCOMPARE(dialog_->windowTitle(), QStringLiteral("Input the device password"));
}

QUORVEL_QTEST(PasswordDialogTest)
#include "password_dialog_test.moc"

/*
 * Qt tests of TfrmAbout: before each test, init shows the main form and creates a new dialog, and
 * after it cleanup destroys both. The tests check where the dialog opens, its texts at each
 * showing, how Enter and Esc close it, and its icon.
 */
#include "ui/about_dialog.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "main_form_for_test.h"
#include "qt_test_registry.h"
#include "ui/pictures_resource.h"

class AboutDialogTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void opensCentredOverTheMainForm();
    void showsNameAndVersionAtEveryShowing();
    void enterOrEscClosesWithOk_data();
    void enterOrEscClosesWithOk();
    void showsTheIconWhenThereIsOne();

private:
    void Show();
    QLabel* Label(const char* name) const {
        return dialog_->findChild<QLabel*>(QLatin1String(name));
    }

    std::unique_ptr<QMainWindow> mainForm_;
    std::unique_ptr<TfrmAbout> dialog_;
};

void AboutDialogTest::init() {
    mainForm_ = ShowMainForm();
    dialog_ = std::make_unique<TfrmAbout>();
}

// The dialog is destroyed before the main form it is centred over.
void AboutDialogTest::cleanup() {
    dialog_.reset();
    mainForm_.reset();
}

void AboutDialogTest::Show() {
    dialog_->show();
    QVERIFY(QTest::qWaitForWindowActive(dialog_.get()));
}

void AboutDialogTest::opensCentredOverTheMainForm() {
    Show();
    const QSize frame = dialog_->frameGeometry().size();
    // The frame adds kFrameWidth on every side of the client area.
    QCOMPARE(frame, dialog_->size() + QSize(2 * kFrameWidth, 2 * kFrameWidth));
    // 100 + (500 - 362) / 2, 50 + (400 - 80) / 2
    QCOMPARE(dialog_->frameGeometry().topLeft(), CentredOver(kMainFormPlace, frame));
}

void AboutDialogTest::showsNameAndVersionAtEveryShowing() {
    for (int showing = 0; showing < 2; ++showing) {
        Show();
        QLabel* name = Label("Label1");
        QLabel* version = Label("Label2");
        QCOMPARE(name->text(), QStringLiteral("Quorvel series terminal server utility"));
        QCOMPARE(version->text(), QStringLiteral("Ver 2.2"));
        for (QLabel* label : {name, version})
            QCOMPARE(label->size(), label->sizeHint());
        QCOMPARE(name->pos(), QPoint(64, 16));
        QCOMPARE(version->pos(), QPoint(64, 40));

        // Overwriting both texts after closing means the second pass passes only if showing sets
        // the name and version again.
        dialog_->accept();
        name->setText(QStringLiteral("Label1"));
        version->setText(QStringLiteral("Label2"));
    }
}

// Each row runs enterOrEscClosesWithOk once with its key.
void AboutDialogTest::enterOrEscClosesWithOk_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("Esc") << int(Qt::Key_Escape);
}

void AboutDialogTest::enterOrEscClosesWithOk() {
    QFETCH(int, key);
    Show();
    QTest::keyClick(dialog_.get(), Qt::Key(key));
    QVERIFY(!dialog_->isVisible());
    // Both keys, Esc included, have to leave the dialog Accepted rather than Rejected.
    QCOMPARE(dialog_->result(), int(QDialog::Accepted));
}

void AboutDialogTest::showsTheIconWhenThereIsOne() {
    Show();
    LoadPictures();
    const QPixmap shown = Label("Image1")->pixmap();
    // Without the icon file the label must stay empty instead of failing.
    if (!QFile::exists(QString::fromLatin1(kAppIconPicture))) {
        QVERIFY(shown.isNull());
        return;
    }
    QVERIFY(!shown.isNull());
    // The device-independent size stays 32 by 32 whatever the screen scale.
    QCOMPARE(shown.deviceIndependentSize().toSize(), QSize(32, 32));
}

QUORVEL_QTEST(AboutDialogTest)
#include "about_dialog_test.moc"

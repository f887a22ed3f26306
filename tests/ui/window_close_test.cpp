// The window manager's close of the main window, whatever dialog is up:
// the dialog goes, what runs stops, and the program ends.

#include <QAction>
#include <QApplication>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <optional>

#include "fleet_window.h"
#include "qt_test_registry.h"
#include "window_system.h"

using namespace quorvel::test;

namespace {

// What the operator does before closing the window.
enum class Before {
    kAbout,           // Help > About
    kPassword,        // Change IP of a device with a password
    kMessage,         // Change IP with nothing selected: a warning
    kConnect,         // Connect: the address dialog
    kRebootQuestion,  // a reboot of several devices: the question
    kJobWaiting,      // the job dialog, waiting for Start
};

}  // namespace

class WindowCloseTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { window_.reset(); }

    void aCloseEndsTheProgramWhateverDialogIsUp_data();
    void aCloseEndsTheProgramWhateverDialogIsUp();

private:
    std::optional<FleetWindow> window_;
};

void WindowCloseTest::aCloseEndsTheProgramWhateverDialogIsUp_data() {
    QTest::addColumn<int>("beforeClose");
    QTest::addColumn<QString>("dialogUp");
    QTest::newRow("About") << static_cast<int>(Before::kAbout) << QStringLiteral("TfrmAbout");
    QTest::newRow("password") << static_cast<int>(Before::kPassword)
                              << QStringLiteral("TfrmPasswd");
    QTest::newRow("message box") << static_cast<int>(Before::kMessage)
                                 << QStringLiteral("QMessageBox");
    QTest::newRow("Connect's address")
        << static_cast<int>(Before::kConnect) << QStringLiteral("TfrmIP");
    QTest::newRow("a question") << static_cast<int>(Before::kRebootQuestion)
                                << QStringLiteral("QMessageBox");
    QTest::newRow("job dialog waiting")
        << static_cast<int>(Before::kJobWaiting) << QStringLiteral("FleetJobDialog");
}

void WindowCloseTest::aCloseEndsTheProgramWhateverDialogIsUp() {
    QFETCH(int, beforeClose);
    const auto before = static_cast<Before>(beforeClose);
    QFETCH(QString, dialogUp);
    window_.emplace();
    window_->StartFleet({NumberedDevice(1), NumberedDevice(kPasswordDevice, "pw")});
    QVERIFY(window_->SelectDevice(QStringLiteral("127.0.0.12")));
    TfrmMain* main = window_->Main();
    if (before == Before::kMessage)
        window_->List()->clearSelection();
    if (before == Before::kRebootQuestion || before == Before::kJobWaiting)
        window_->List()->selectAll();
    // The question is answered Reboot for the job dialog to come up.
    if (before != Before::kJobWaiting)
        window_->DisarmMessageSeam();
    window_->DisarmDialogSeam();

    QString shown;
    QTimer closeOnceUp;
    closeOnceUp.setInterval(10);
    connect(&closeOnceUp, &QTimer::timeout, main, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible())
            return;
        closeOnceUp.stop();
        shown = QString::fromLatin1(modal->metaObject()->className());
        CloseFromWindowSystem(main);
        // Should the close be lost, the test fails below instead of waiting
        // on the dialog for ever.
        QTimer::singleShot(5000, main, [] {
            if (QWidget* left = QApplication::activeModalWidget())
                left->close();
        });
    });
    closeOnceUp.start();
    switch (before) {
        case Before::kAbout:
            window_->Action("About1")->trigger();
            break;
        case Before::kPassword:
        case Before::kMessage:
            main->mnuChangeIPClick();
            break;
        case Before::kConnect:
            window_->Action("Connecttoadevice1")->trigger();
            break;
        case Before::kRebootQuestion:
        case Before::kJobWaiting:
            window_->Action("mnuReboot")->trigger();
            break;
    }
    QCOMPARE(shown, dialogUp);
    QTRY_VERIFY(!main->isVisible());
    QVERIFY(QApplication::activeModalWidget() == nullptr);
}

QUORVEL_QTEST(WindowCloseTest)
#include "window_close_test.moc"

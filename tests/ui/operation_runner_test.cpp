/*
 * Tests OperationRunner, whose Run calls a function on another thread while the interface thread
 * keeps handling events, and returns the function's value as an optional. init builds a main form
 * and an application-modal dialog over it, each holding an InputTarget, so input sent through the
 * window system during a run can be counted per window. RunWhile starts an operation that waits
 * until stopped; a 5 ms timer on the interface thread runs the test's action once the worker has
 * begun, then asks the runner to stop. Further tests cover refusing a second run and turning an
 * exception on the worker into the failure text.
 */
#include "ui/operation_runner.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "main_form_for_test.h"
#include "qt_test_registry.h"
#include "window_system.h"

// A window with a button and a field, and how often each got input.
struct InputTarget {
    // The widgets are children of window, so the window owns and deletes them; the struct keeps
    // only pointers and a click count.
    explicit InputTarget(QWidget* window) : button(new QPushButton(window)) {
        auto* layout = new QVBoxLayout(window);
        layout->addWidget(button);
        field = new QLineEdit(window);
        layout->addWidget(field);
        QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
    }
    QPushButton* button;
    QLineEdit* field;
    // Only button clicks are counted here; typed text is read back from the field.
    int clicks = 0;
};

class OperationRunnerTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void inputFollowsTheDialogsModalityAndReachesItsPopups();
    void aSecondOperationIsRefusedWhileOneRuns();
    void anExceptionOnTheWorkerIsTheOperationsFailure();

private:
    // Runs an operation that lasts until stopped (5 s at most), doing
    // duringIt from the interface thread once it has begun.
    void RunWhile(const std::function<void()>& duringIt);

    std::unique_ptr<QMainWindow> mainForm_;
    std::unique_ptr<QDialog> dialog_;
    std::unique_ptr<InputTarget> behind_;
    std::unique_ptr<InputTarget> inFront_;
    // A single runner is shared by every test in the class, so each test must leave it idle for
    // the next one.
    OperationRunner runner_;
};

void OperationRunnerTest::init() {
    mainForm_ = ShowMainForm();
    auto* central = new QWidget(mainForm_.get());
    mainForm_->setCentralWidget(central);
    behind_ = std::make_unique<InputTarget>(central);
    dialog_ = std::make_unique<QDialog>(mainForm_.get());
    // The dialog that shows an operation holds the other windows' input.
    dialog_->setWindowModality(Qt::ApplicationModal);
    inFront_ = std::make_unique<InputTarget>(dialog_.get());
    // Each window's field has its keyboard focus; the dialog is in front.
    mainForm_->activateWindow();
    // Each window is active before its field takes focus, so each keeps its own focus widget. The
    // dialog is shown last so that it ends up in front.
    QVERIFY(QTest::qWaitForWindowActive(mainForm_.get()));
    behind_->field->setFocus();
    dialog_->show();
    dialog_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(dialog_.get()));
    inFront_->field->setFocus();
}

void OperationRunnerTest::cleanup() {
    // Teardown goes front to back: each InputTarget goes before the window owning its widgets, and
    // the dialog goes before the main form it is parented to.
    inFront_.reset();
    dialog_.reset();
    behind_.reset();
    mainForm_.reset();
}

void OperationRunnerTest::RunWhile(const std::function<void()>& duringIt) {
    // This flag is atomic because the worker sets it while the interface thread's timer reads it.
    std::atomic<bool> begun = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!begun)
            return;
        poll.stop();
        duringIt();
        // Stopping right after duringIt ends the worker's wait early, so the run lasts only as
        // long as the action does.
        runner_.RequestStop();
    });
    poll.start();
    const auto result = runner_.Run([&](std::stop_token stop) {
        begun = true;
        // 500 waits of 10 ms give the 5 s ceiling; the loop ends sooner once a stop is requested.
        for (int wait = 0; wait < 500 && !stop.stop_requested(); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The function returns true only when stopped. A run that ran out its time, or was refused
        // and gave nullopt, therefore fails the check below.
        return stop.stop_requested();
    });
    QVERIFY(result.value_or(false));
}

void OperationRunnerTest::inputFollowsTheDialogsModalityAndReachesItsPopups() {
    bool menuOpened = false;
    bool keyReachedMenu = false;
    bool escapeClosedMenu = false;
    RunWhile([&, this] {
        // Typed first: a click gives the button the keyboard.
        TypeThroughWindowSystem(dialog_.get(), QStringLiteral("12"));
        TypeThroughWindowSystem(mainForm_.get(), QStringLiteral("34"));
        // Both buttons are clicked, but only the dialog's click should count, because the modal
        // dialog blocks the main form.
        ClickThroughWindowSystem(inFront_->button);
        ClickThroughWindowSystem(behind_->button);
        // The field's context menu is a window of its own: it takes the keys.
        QTimer::singleShot(0, inFront_->field, [&] {
            // A QPointer is used because Esc may delete the menu; the check after Esc then sees
            // null rather than a dangling pointer.
            QPointer<QMenu> menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            menuOpened = menu != nullptr;
            if (!menu)
                return;
            QTest::keyClick(menu->windowHandle(), Qt::Key_Down);
            keyReachedMenu = menu->activeAction() != nullptr;
            QTest::keyClick(menu->windowHandle(), Qt::Key_Escape);
            escapeClosedMenu = !menu || !menu->isVisible();
        });
        // The single-shot is queued before this event is sent, so it runs from the event loop once
        // the menu is up rather than before the menu exists.
        QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(2, 2),
                                  inFront_->field->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(inFront_->field, &menuKey);
        // QTRY_VERIFY keeps the event loop turning until the single-shot has found a menu, or
        // times out.
        QTRY_VERIFY(menuOpened);
    });
    // Each window got one click and two typed characters, but only the dialog's button and field
    // received any.
    QCOMPARE(inFront_->clicks, 1);
    QCOMPARE(behind_->clicks, 0);
    QCOMPARE(inFront_->field->text(), QStringLiteral("12"));
    QCOMPARE(behind_->field->text(), QString());
    QVERIFY(keyReachedMenu);
    QVERIFY(escapeClosedMenu);

    // Once the dialog has gone, every window has its input.
    dialog_->hide();
    // The same click now lands, which shows that the earlier zero came from modality.
    ClickThroughWindowSystem(behind_->button);
    QCOMPARE(behind_->clicks, 1);
}

void OperationRunnerTest::aSecondOperationIsRefusedWhileOneRuns() {
    bool secondRan = false;
    std::optional<int> second;
    // The value starts at kDone, so reading kRefused afterwards proves that LastEnd changed.
    OperationRunner::End secondEnd = OperationRunner::End::kDone;
    RunWhile([&] {
        // This call is made from the interface thread while the first run is still going; the
        // runner must refuse it without calling the function.
        second = runner_.Run([&secondRan](std::stop_token) {
            secondRan = true;
            return 2;
        });
        secondEnd = runner_.LastEnd();
        QVERIFY(runner_.IsRunning());
    });
    QVERIFY(!second);
    QVERIFY(!secondRan);
    QCOMPARE(secondEnd, OperationRunner::End::kRefused);
    // The first ran to its end, and says so; the next one runs.
    QCOMPARE(runner_.LastEnd(), OperationRunner::End::kDone);
    // std::optional(3) deduces optional<int>, which matches what Run returns for a function
    // returning int.
    QCOMPARE(runner_.Run([](std::stop_token) { return 3; }), std::optional(3));
}

void OperationRunnerTest::anExceptionOnTheWorkerIsTheOperationsFailure() {
    // The explicit -> int gives Run a result type even though the body only throws.
    const auto failed =
        runner_.Run([](std::stop_token) -> int { throw std::runtime_error("table out of step"); });
    QVERIFY(!failed);
    QCOMPARE(runner_.Failure(), QStringLiteral("table out of step"));
    // The runner serves the next operation.
    QCOMPARE(runner_.Run([](std::stop_token) { return 7; }), std::optional(7));
    // A successful run clears the previous failure text.
    QVERIFY(runner_.Failure().isEmpty());
}

QUORVEL_QTEST(OperationRunnerTest)
#include "operation_runner_test.moc"

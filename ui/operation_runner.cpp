#include "ui/operation_runner.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QMetaObject>
#include <QWidget>
#include <QWindow>
#include <exception>

OperationRunner::OperationRunner(QObject* parent) : QObject(parent) {}

OperationRunner::~OperationRunner() {
    RequestStop();
}

void OperationRunner::RequestStop() {
    stop_.request_stop();
}

void OperationRunner::SetInputWindow(QWidget* window) {
    inputWindow_ = window;
    UpdateFilter();
}

void OperationRunner::UpdateFilter() {
    // Installing again only moves the filter to the front.
    if (running_ || inputWindow_)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

void OperationRunner::RunOnWorker(const std::function<void(std::stop_token)>& job) {
    // One operation at a time: the client serves one thread at a time.
    Q_ASSERT(!running_);
    running_ = true;
    stop_ = std::stop_source();
    failure_.clear();
    UpdateFilter();
    QEventLoop loop;
    std::jthread worker([&job, &loop, this, stop = stop_.get_token()] {
        // An exception must not end the program from this thread: it is the
        // operation's failure, told to the caller.
        try {
            job(stop);
        } catch (const std::exception& error) {
            failure_ = QString::fromLocal8Bit(error.what());
        } catch (...) {
            failure_ = tr("unknown exception");
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    running_ = false;
    UpdateFilter();
}

namespace {

bool IsInput(QEvent::Type type) {
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Wheel:
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
            return true;
        default:
            return false;
    }
}

// The top-level widget an event is for: a widget's window, or the widget
// whose window a window-system window is (input from the window system
// comes to that first).
const QWidget* TopLevelOf(QObject* watched) {
    if (const auto* widget = qobject_cast<QWidget*>(watched))
        return widget->window();
    if (const auto* window = qobject_cast<QWindow*>(watched)) {
        for (const QWidget* top : QApplication::topLevelWidgets()) {
            if (top->windowHandle() == window)
                return top;
        }
    }
    return nullptr;
}

}  // namespace

bool OperationRunner::eventFilter(QObject* watched, QEvent* event) {
    if (!IsInput(event->type()))
        return false;
    const QWidget* target = TopLevelOf(watched);
    if (target == nullptr)
        return true;
    const QWidget* modal = QApplication::activeModalWidget();
    const bool keepsInput = target == modal || (inputWindow_ && target == inputWindow_->window());
    // A click on another window brings the one that takes input back to the
    // front, as a modal dialog would come back, with the keyboard.
    if (!keepsInput && event->type() == QEvent::MouseButtonPress && inputWindow_ &&
        inputWindow_->isVisible()) {
        QWidget* front = inputWindow_->window();
        QMetaObject::invokeMethod(
            front,
            [front] {
                front->raise();
                front->activateWindow();
            },
            Qt::QueuedConnection);
    }
    return !keepsInput;
}

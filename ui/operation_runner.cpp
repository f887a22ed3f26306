#include "ui/operation_runner.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

OperationRunner::OperationRunner(QObject* parent) : QObject(parent) {}

OperationRunner::~OperationRunner() {
    RequestStop();
}

void OperationRunner::RequestStop() {
    stop_.request_stop();
}

void OperationRunner::RunOnWorker(const std::function<void(std::stop_token)>& job) {
    // One operation at a time: the client serves one thread at a time.
    Q_ASSERT(!running_);
    running_ = true;
    stop_ = std::stop_source();
    QEventLoop loop;
    qApp->installEventFilter(this);
    std::jthread worker([&job, &loop, stop = stop_.get_token()] {
        job(stop);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    qApp->removeEventFilter(this);
    running_ = false;
}

bool OperationRunner::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Wheel:
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride:
        case QEvent::ContextMenu:
            break;
        default:
            return false;
    }
    // Input reaches only a modal dialog that is up during the operation.
    const auto* widget = qobject_cast<QWidget*>(watched);
    const QWidget* modal = QApplication::activeModalWidget();
    return widget == nullptr || modal == nullptr || widget->window() != modal;
}

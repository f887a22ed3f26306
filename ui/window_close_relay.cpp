/*
 * Installs a window-system event handler that catches close requests for one widget's native
 * window while a modal window blocks it, sends the window a QCloseEvent directly and reports its
 * answer back. Other events fall through to Qt's default handling. The constructor installs the
 * handler and the destructor removes it.
 */
#include "ui/window_close_relay.h"

#include <private/qwindow_p.h>
#include <qpa/qwindowsysteminterface_p.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QWindow>

class WindowCloseRelay::Handler : public QWindowSystemEventHandler {
public:
    explicit Handler(QWidget* window) : window_(window) {}

    bool sendEvent(QWindowSystemInterfacePrivate::WindowSystemEvent* event) override {
        if (event->type == QWindowSystemInterfacePrivate::Close) {
            auto* close = static_cast<QWindowSystemInterfacePrivate::CloseEvent*>(event);
            QWindow* target = close->window;
            // QPointer turns null once the widget is destroyed, so a dead widget never matches.
            if (target != nullptr && window_ && window_->windowHandle() == target &&
                QWindowPrivate::get(target)->blockedByModalWindow) {
                QCloseEvent closeEvent;
                QCoreApplication::sendEvent(target, &closeEvent);
                // Tells the platform whether the close goes ahead; returning true skips the
                // default dispatch.
                close->eventAccepted = closeEvent.isAccepted();
                return true;
            }
        }
        return QWindowSystemEventHandler::sendEvent(event);
    }

private:
    QPointer<QWidget> window_;
};

WindowCloseRelay::WindowCloseRelay(QWidget* window) : handler_(std::make_unique<Handler>(window)) {
    QWindowSystemInterfacePrivate::installWindowSystemEventHandler(handler_.get());
}

WindowCloseRelay::~WindowCloseRelay() {
    QWindowSystemInterfacePrivate::removeWindowSystemEventhandler(handler_.get());
}

#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>

// Keeps the window manager's close of a window (its close button, Alt+F4)
// from being lost while a modal dialog blocks the window: the window system
// would drop it there, and this hands it to the window as though nothing
// blocked it, so that the window's closeEvent decides. Every other event
// goes its usual way. One lives at a time in the application.
class WindowCloseRelay {
public:
    explicit WindowCloseRelay(QWidget* window);
    ~WindowCloseRelay();
    WindowCloseRelay(const WindowCloseRelay&) = delete;
    WindowCloseRelay& operator=(const WindowCloseRelay&) = delete;

private:
    class Handler;
    std::unique_ptr<Handler> handler_;
};

#pragma once

// Input and closes as the window system delivers them: to the QWindow first,
// then through Qt's handling of platform events, where a modal dialog blocks
// them from the windows behind it and the application's event filters see
// them. QTest's widget overloads skip all of that by sending to the widget.

#include <qpa/qwindowsysteminterface.h>

#include <QTest>
#include <QWidget>
#include <QWindow>

// A close asked for by the window manager (its close button, Alt+F4): queued
// and then delivered, as the event loop delivers the platform's events.
inline void CloseFromWindowSystem(QWidget* widget) {
    QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::AsynchronousDelivery>(
        widget->window()->windowHandle());
    QWindowSystemInterface::flushWindowSystemEvents();
}

// A click in the middle of widget, delivered to its window.
inline void ClickThroughWindowSystem(QWidget* widget) {
    QWidget* top = widget->window();
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {},
                      widget->mapTo(top, widget->rect().center()));
}

// Keys typed into the window, for the widget that has its focus.
inline void TypeThroughWindowSystem(QWidget* widget, const QString& text) {
    for (const QChar c : text)
        QTest::keyClick(widget->window()->windowHandle(), c.toLatin1());
}

#pragma once

#include <QApplication>
#include <QPointer>
#include <QWidget>

// While it lives a dialog or box is up; when it goes, the keyboard goes back
// to the window that had it before, or else to fallback: not to the box's
// parent, nor wherever the window system puts it. Over the kill dialog, a
// password or a message must leave the keyboard with the kill dialog.
class KeyboardReturn {
public:
    explicit KeyboardReturn(QWidget* fallback = nullptr)
        : window_(QApplication::activeWindow()),
          fallback_(fallback != nullptr ? fallback->window() : nullptr) {}
    ~KeyboardReturn() {
        QWidget* to = window_ && window_->isVisible() ? window_.data() : fallback_.data();
        if (to != nullptr && to->isVisible())
            to->activateWindow();
    }
    KeyboardReturn(const KeyboardReturn&) = delete;
    KeyboardReturn& operator=(const KeyboardReturn&) = delete;

private:
    QPointer<QWidget> window_;
    QPointer<QWidget> fallback_;
};

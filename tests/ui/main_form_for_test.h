#pragma once

#include <QMainWindow>
#include <QRect>
#include <memory>

// The offscreen platform: an 800x800 primary screen, and windows framed by
// 2 pixels on every side.
inline constexpr QSize kScreenSize{800, 800};
inline constexpr int kFrameWidth = 2;

// Where the tests' main window stands, frame included.
inline constexpr QRect kMainFormPlace{100, 50, 500, 400};

// Where a dialog whose frame is this size stands when centred over the
// main window at place.
inline QPoint CentredOver(const QRect& place, QSize frame) {
    return place.topLeft() +
           QPoint((place.width() - frame.width()) / 2, (place.height() - frame.height()) / 2);
}

// A main window shown with its frame at place and registered as the
// application's main form; forgotten again when it goes away.
std::unique_ptr<QMainWindow> ShowMainForm(const QRect& place = kMainFormPlace);

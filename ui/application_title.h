#pragma once

#include <QCoreApplication>
#include <QString>

// The caption of the main window and of the application's message boxes.
inline QString ApplicationTitle() {
    return QCoreApplication::translate("main", "Quorvel utility");
}

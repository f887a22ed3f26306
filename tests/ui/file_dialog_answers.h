#pragma once

#include <QDialog>
#include <QFileDialog>
#include <QString>
#include <filesystem>

#include "ui/dialog_seam.h"

inline QString FromPath(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

// Chooses path in an open or save dialog, as typing it and pressing the
// button would. Straight to the result: Qt's own dialog would refuse a file
// that is not there, which is what some tests ask for.
inline DialogSeam::Answer ChooseFile(const QString& path) {
    return [path](QDialog& dialog) {
        static_cast<QFileDialog&>(dialog).selectFile(path);
        dialog.done(QDialog::Accepted);
    };
}

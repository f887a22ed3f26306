#pragma once

// Reading a job dialog as its tests do: a widget by its object name, and
// each row's state and texts.

#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdio>
#include <vector>

#include "frontend/fleet_job_board.h"
#include "ui/fleet_job_dialog.h"
#include "ui/fleet_job_model.h"

namespace quorvel::test {

// The dialog's child of this name; a test without it cannot go on.
template <typename Widget>
Widget* Child(QWidget& dialog, const char* name) {
    auto* widget = dialog.findChild<Widget*>(QString::fromLatin1(name));
    if (widget == nullptr)
        qFatal("no %s", name);
    return widget;
}

inline std::vector<FleetJobBoard::State> States(const FleetJobDialog& dialog) {
    std::vector<FleetJobBoard::State> states;
    for (int row = 0; row < dialog.Rows().rowCount(); ++row)
        states.push_back(dialog.Rows().JobRow(row).state);
    return states;
}

inline QStringList ColumnTexts(const FleetJobDialog& dialog, int column) {
    QStringList texts;
    for (int row = 0; row < dialog.Rows().rowCount(); ++row)
        texts << dialog.Rows().Text(row, column);
    return texts;
}

}  // namespace quorvel::test

#pragma once

// A job dialog as its tests drive and read it: the job on a thread of its
// own, a widget by its object name, and each row's state and texts.

#include <QCoreApplication>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>
#include <vector>

#include "frontend/fleet_job_board.h"
#include "protocol/protocol_client.h"
#include "ui/fleet_job_dialog.h"
#include "ui/fleet_job_model.h"

namespace quorvel::test {

// Runs the dialog's job with client on a thread of its own while the dialog
// paints, as the window's worker does; Stop asks it to stop. No password is
// asked for.
inline void RunOnOwnThread(FleetJobDialog& dialog, ProtocolClient& client) {
    auto stopper = std::make_shared<std::stop_source>();
    QObject::connect(&dialog, &FleetJobDialog::StopRequested, &dialog,
                     [stopper] { stopper->request_stop(); });
    dialog.SetRunner(
        [stopper,
         &client](const std::function<void(ProtocolClient&, const std::stop_token&)>& work) {
            std::atomic<bool> done = false;
            std::thread worker([&] {
                work(client, stopper->get_token());
                done = true;
            });
            while (!done)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            worker.join();
            *stopper = {};
            return true;
        },
        {});
}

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

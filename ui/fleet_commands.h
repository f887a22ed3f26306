#pragma once

#include <QObject>
#include <QString>
#include <cstddef>
#include <functional>
#include <span>
#include <stop_token>

#include "frontend/fleet_job.h"

class CommandSupport;
class FleetJobDialog;

// The upgrade and the reboot of several selected devices, each a job in
// the job dialog.
class FleetCommands : public QObject {
    Q_OBJECT

public:
    explicit FleetCommands(CommandSupport& support, QObject* parent = nullptr);

    void UpgradeSelectedDevices();
    void RebootSelectedDevices();

private:
    using Job = std::function<void(std::span<quorvel::FleetDevice>, std::size_t,
                                   const quorvel::FleetEvents&, const std::stop_token&)>;
    // Tells a job's dialog that the list it was chosen from is full.
    void NoteListFull(FleetJobDialog& dialog) const;
    // Shows the job dialog until the operator closes it; its job runs on
    // the worker, with activity in the status bar, and its passwords are
    // asked over it.
    void RunFleetJob(FleetJobDialog& dialog, Job job, const QString& activity);

    CommandSupport& support_;
};

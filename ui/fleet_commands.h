#pragma once

#include <QObject>
#include <QString>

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
    // Tells a job's dialog that the list it was chosen from is full.
    void NoteListFull(FleetJobDialog& dialog) const;
    // Shows the job dialog until the operator closes it; each run of its job
    // goes on the worker, with activity in the status bar, and its passwords
    // are asked over it.
    void RunFleetJob(FleetJobDialog& dialog, const QString& activity);

    CommandSupport& support_;
};

#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <utility>

#include "protocol/device_record.h"
#include "protocol/result_code.h"
#include "ui/operation_runner.h"
#include "ui/operation_status.h"
#include "ui/window_close_relay.h"

class QDialog;
class QWidget;

// Runs the window's operations on the worker, one at a time, with the
// status bar saying what is under way; shows the dialogs that run them,
// modally; and holds a close of the window until what runs has stopped and
// the dialogs up have gone. The window manager's close reaches the window
// whatever dialog is up.
class OperationHost : public QObject {
    Q_OBJECT

public:
    // window: the window whose close waits for the operation under way.
    OperationHost(QWidget* window, OperationStatus& status);

    OperationStatus& Status() { return status_; }
    OperationRunner& Runner() { return runner_; }
    bool IsRunning() const { return runner_.IsRunning(); }
    bool CloseAsked() const { return closeAsked_; }
    // An operation runs in the background: the window's commands wait for it.
    bool RunningInBackground() const { return inBackground_; }
    // Whether the operator is busy with something a search in the
    // background must not cut into: an operation, a job on several
    // devices, a modal dialog or an open menu.
    bool OperatorBusy() const;

    // Runs an operation of the client on the worker thread. Once a close
    // has been asked for, none starts: each ends as stopped. One that ends
    // by an exception is told as an internal failure, and ends as stopped.
    // One asked for while another runs is refused, with a message, and ends
    // as stopped.
    // background: the window stays in use meanwhile (OperationStatus), for
    // a search the window repeats on its own.
    template <typename Work>
    quorvel::DevResult RunOperation(Work&& work, bool background = false) {
        if (closeAsked_)
            return quorvel::DEV_STOPPED;
        if (runner_.IsRunning()) {
            // The runner's own words for the same refusal.
            ReportInternalFailure(OperationRunner::tr("another operation is under way"));
            return quorvel::DEV_STOPPED;
        }
        status_.BeginOperation(background);
        inBackground_ = background;
        const auto result = runner_.Run(std::forward<Work>(work));
        inBackground_ = false;
        status_.EndOperation();
        if (!result) {
            ReportInternalFailure(runner_.Failure());
            return quorvel::DEV_STOPPED;
        }
        return *result;
    }

    // Shows a dialog that runs an operation, modally, and waits, painting,
    // until it closes: its own popups and the dialogs it opens take input,
    // the other windows do not. answerable: the dialog waits for the
    // operator, so a test's DialogSeam answers it once it is up.
    int RunOperationDialog(QDialog& dialog, bool answerable = false);

    // A job on several devices is under way: a close asks before it stops it.
    void SetFleetJobRunning(bool running) { fleetJobRunning_ = running; }
    // The window the messages of the command under way stand over: the
    // dialog it runs from (SetMessagesOver), else the window.
    QWidget* MessageOwner() const;
    void SetMessagesOver(QWidget* owner) { messagesOver_ = owner; }

    // Whether the window may close now. When an operation runs, or a dialog
    // is up, the operation is stopped and the dialogs waiting for the
    // operator are closed first; the window closes once they have gone.
    bool MayClose();
    // Closes the window once the operation under way has ended, when a
    // close was asked for meanwhile.
    void CloseIfAsked();

private:
    void ReportInternalFailure(const QString& what);

    QWidget* const window_;
    OperationStatus& status_;
    const WindowCloseRelay closeRelay_;
    OperationRunner runner_;
    bool closeAsked_ = false;
    bool fleetJobRunning_ = false;
    bool inBackground_ = false;
    // The dialog of the operation under way, while it is up.
    QPointer<QDialog> operationDialog_;
    QPointer<QWidget> messagesOver_;
};

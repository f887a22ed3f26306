#include "ui/operation_host.h"

#include <QDialog>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include "ui/dialog_seam.h"
#include "ui/message_box.h"

OperationHost::OperationHost(QWidget* window, OperationStatus& status)
    : QObject(window), window_(window), status_(status) {}

QWidget* OperationHost::MessageOwner() const {
    return messagesOver_ ? messagesOver_.data() : window_;
}

void OperationHost::ReportInternalFailure(const QString& what) {
    ShowMessage(MessageOwner(), tr("Internal failure: %1").arg(what),
                quorvel::MessageKind::kWarning);
}

int OperationHost::RunOperationDialog(QDialog& dialog, bool answerable) {
    operationDialog_ = &dialog;
    dialog.setWindowModality(Qt::NonModal);
    if (answerable && DialogSeam::Armed()) {
        // Tests answer it and the dialogs it opens, which the seam shows
        // without a modal loop: the runner must not keep input from them.
        ExecDialog(dialog);
    } else {
        runner_.SetInputWindow(&dialog);
        QEventLoop untilClosed;
        const auto connection =
            connect(&dialog, &QDialog::finished, &untilClosed, &QEventLoop::quit);
        dialog.show();
        untilClosed.exec();
        disconnect(connection);
    }
    runner_.SetInputWindow(nullptr);
    operationDialog_ = nullptr;
    // The keyboard comes back to the window, not to wherever the system puts it.
    window_->activateWindow();
    return dialog.result();
}

bool OperationHost::MayClose() {
    // Stopping a job on several devices resets every upload under way: asked first.
    if (fleetJobRunning_ && !closeAsked_ &&
        !AskToConfirm(MessageOwner(),
                      tr("A job on several devices is under way. Stop it and quit?"),
                      tr("Stop and quit")))
        return false;
    // An operation under way, or one whose dialog is up, is stopped first;
    // the window closes when it has ended.
    if (runner_.IsRunning() || operationDialog_) {
        closeAsked_ = true;
        runner_.RequestStop();
        // A dialog waiting for the operator, with nothing under way, goes at once.
        if (operationDialog_ && !runner_.IsRunning())
            operationDialog_->reject();
        return false;
    }
    return true;
}

void OperationHost::CloseIfAsked() {
    if (closeAsked_)
        QTimer::singleShot(0, window_, &QWidget::close);
}

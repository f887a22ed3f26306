#include "ui/operation_host.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include "ui/dialog_seam.h"
#include "ui/message_box.h"

namespace {

// How soon a close waiting for dialogs to go is tried again.
constexpr int kCloseRetryMs = 50;

// Every dialog up that holds the other windows' input.
QList<QDialog*> ModalDialogsUp() {
    QList<QDialog*> dialogs;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(top);
        if (dialog != nullptr && dialog->isVisible() && dialog->isModal())
            dialogs << dialog;
    }
    return dialogs;
}

}  // namespace

OperationHost::OperationHost(QWidget* window, OperationStatus& status)
    : QObject(window), window_(window), status_(status), closeRelay_(window) {}

QWidget* OperationHost::MessageOwner() const {
    return messagesOver_ ? messagesOver_.data() : window_;
}

void OperationHost::ReportInternalFailure(const QString& what) {
    ShowMessage(MessageOwner(), tr("Internal failure: %1").arg(what),
                quorvel::MessageKind::kWarning);
}

int OperationHost::RunOperationDialog(QDialog& dialog, bool answerable) {
    operationDialog_ = &dialog;
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setResult(QDialog::Rejected);
    QEventLoop untilClosed;
    const auto connection = connect(&dialog, &QDialog::finished, &untilClosed, &QEventLoop::quit);
    dialog.show();
    if (answerable)
        QTimer::singleShot(0, &dialog, [&dialog] { AnswerShownDialog(dialog); });
    if (dialog.isVisible())
        untilClosed.exec();
    disconnect(connection);
    operationDialog_ = nullptr;
    // The keyboard comes back to the window, not to wherever the system puts it.
    window_->activateWindow();
    return dialog.result();
}

bool OperationHost::OperatorBusy() const {
    return runner_.IsRunning() || fleetJobRunning_ || operationDialog_ ||
           QApplication::activeModalWidget() != nullptr ||
           QApplication::activePopupWidget() != nullptr;
}

bool OperationHost::MayClose() {
    // Stopping a job on several devices resets every upload under way: asked first.
    if (fleetJobRunning_ && !closeAsked_ &&
        !AskToConfirm(MessageOwner(),
                      tr("A job on several devices is under way. Stop it and quit?"),
                      tr("Stop and quit")))
        return false;
    const QList<QDialog*> dialogs = ModalDialogsUp();
    if (!runner_.IsRunning() && !operationDialog_ && dialogs.isEmpty())
        return true;
    // What runs is stopped first; the command that ran it closes the window
    // once it has ended (CloseIfAsked).
    closeAsked_ = true;
    runner_.RequestStop();
    if (runner_.IsRunning())
        return false;
    // Dialogs waiting for the operator go at once, and the close is tried
    // again once their commands have come to an end.
    if (operationDialog_)
        operationDialog_->reject();
    for (QDialog* dialog : dialogs)
        dialog->reject();
    QTimer::singleShot(kCloseRetryMs, window_, &QWidget::close);
    return false;
}

void OperationHost::CloseIfAsked() {
    if (closeAsked_)
        QTimer::singleShot(0, window_, &QWidget::close);
}

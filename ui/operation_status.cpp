#include "ui/operation_status.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QStatusBar>
#include <QTime>
#include <QTimer>

OperationStatus::OperationStatus(QMainWindow* window) : QObject(window), window_(window) {
    activityLabel_ = new QLabel(window);
    activityLabel_->setObjectName(QStringLiteral("activityLabel"));
    countLabel_ = new QLabel(window);
    countLabel_->setObjectName(QStringLiteral("countLabel"));
    QStatusBar* bar = window->statusBar();
    bar->addWidget(activityLabel_, 1);
    bar->addPermanentWidget(countLabel_);
    bar->setSizeGripEnabled(true);
    activityTimer_ = new QTimer(this);
    activityTimer_->setInterval(100);
    connect(activityTimer_, &QTimer::timeout, this, [this] {
        const int answered = answeredSoFar_;
        const int asked = addressesAsked_;
        if (answered >= 0 && asked >= 0)
            activityLabel_->setText(
                tr("Searching... %1 of %2 addresses asked, %3 answered (Esc stops)")
                    .arg(asked)
                    .arg(addressCount_.load())
                    .arg(answered));
        else if (answered >= 0)
            activityLabel_->setText(tr("Searching... %1 answered (Esc stops)").arg(answered));
    });
}

void OperationStatus::BeginOperation(bool background) {
    before_ = activityLabel_->text();
    outcomeShown_ = false;
    activityLabel_->setText(activity_);
    if (background)
        return;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    cursorSet_ = true;
    const QList<QAction*> actions = window_->findChildren<QAction*>();
    for (QAction* action : actions)
        commandsEnabled_.emplace_back(action, action->isEnabled());
    for (QAction* action : actions) {
        if (!action->menu())
            action->setEnabled(false);
    }
    if (QApplication::activeModalWidget() == nullptr && window_->centralWidget() != nullptr) {
        focusBefore_ = window_->focusWidget();
        disabled_ = window_->centralWidget();
        disabled_->setEnabled(false);
    }
    if (answeredSoFar_ >= 0)
        activityTimer_->start();
}

void OperationStatus::EndOperation() {
    activityTimer_->stop();
    answeredSoFar_ = -1;
    addressesAsked_ = -1;
    if (!outcomeShown_)
        activityLabel_->setText(before_);
    for (const auto& [action, enabled] : commandsEnabled_) {
        if (action)
            action->setEnabled(enabled);
    }
    commandsEnabled_.clear();
    if (disabled_) {
        disabled_->setEnabled(true);
        if (focusBefore_ && focusBefore_->isEnabled())
            focusBefore_->setFocus(Qt::OtherFocusReason);
    }
    disabled_ = nullptr;
    focusBefore_ = nullptr;
    if (cursorSet_)
        QApplication::restoreOverrideCursor();
    cursorSet_ = false;
}

void OperationStatus::ShowOutcome(const QString& text) {
    outcomeShown_ = true;
    activityLabel_->setText(
        tr("%1 (%2)").arg(text, QTime::currentTime().toString(QStringLiteral("HH:mm:ss"))));
}

void OperationStatus::ShowCount(const QString& text) {
    countLabel_->setText(text);
}

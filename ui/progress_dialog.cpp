#include "ui/progress_dialog.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLayout>
#include <QPushButton>
#include <QShowEvent>

#include "frontend/operator_messages.h"
#include "ui/center_over_main_form.h"
#include "ui/form_looks.h"
#include "ui/message_box.h"
#include "ui_progress_dialog.h"

using namespace quorvel;

namespace {

// How long the full bar stands before the success is told.
constexpr int kFullBarMs = 200;

// The results the dialog tells; anything else ends it without a word.
bool IsReported(DevResult result) {
    switch (result) {
        case DEV_OK:
        case DEV_NO_FILE:
        case DEV_BAD_FILE:
        case DEV_CONNECT_ERROR:
        case DEV_TRANSFER_ERROR:
            return true;
        default:
            return false;
    }
}

}  // namespace

TfrmProgress::TfrmProgress(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TfrmProgress>()) {
    ui_->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setFont(FormFont());
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    timer1_.setObjectName(QStringLiteral("Timer1"));
    timer1_.setSingleShot(true);
    connect(&timer1_, &QTimer::timeout, this, &TfrmProgress::Timer1Timer);
    // Reports come from the upload's thread and are queued to this one.
    connect(this, &TfrmProgress::UpgradeProgressed, this, &TfrmProgress::ShowUpgradeProgress,
            Qt::QueuedConnection);
    connect(ui_->btnStop, &QPushButton::clicked, this, &TfrmProgress::AskStop);
}

TfrmProgress::~TfrmProgress() = default;

void TfrmProgress::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (event->spontaneous())
        return;
    CenterOverMainForm(this);
    SetLabel(QStringLiteral("0%"));
    ui_->ProgressBar1->setValue(0);
    stopAsked_ = false;
    ui_->btnStop->setEnabled(true);
    timer1_.setInterval(kFirstTickMs);
    timer1_.start();
}

void TfrmProgress::Timer1Timer() {
    timer1_.stop();
    lastReported_ = -1;
    const ProgressCallback progress = [this](int percent) {
        if (lastReported_.exchange(percent) != percent)
            emit UpgradeProgressed(percent);
    };
    UploadReceipt receipt;
    lastMessage_.clear();
    running_ = true;
    if (stopAsked_)
        lastResult_ = DEV_STOPPED;
    else
        lastResult_ =
            upgrade_ ? upgrade_(UpgradeIp, UpgradeFile, UpgradePassword.Text(), progress, receipt)
                     : DEV_CONNECT_ERROR;
    running_ = false;
    UpgradePassword = DevicePassword();
    ui_->btnStop->setEnabled(false);

    if (lastResult_ == DEV_OK) {
        ShowUpgradeProgress(100);
        QEventLoop fullBar;
        QTimer::singleShot(kFullBarMs, &fullBar, &QEventLoop::quit);
        fullBar.exec();
    }
    // A stop the operator asked for here is told; one for a closing window is not.
    if (IsReported(lastResult_) || (lastResult_ == DEV_STOPPED && stopAsked_)) {
        const OperatorMessage message = UpgradeResultMessage(lastResult_, receipt);
        lastMessage_ = QString::fromStdString(message.text);
        ShowMessage(this, lastMessage_, message.kind);
    }
    done(QDialog::Accepted);
}

void TfrmProgress::closeEvent(QCloseEvent* event) {
    event->ignore();
    AskStop();
}

void TfrmProgress::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        AskStop();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TfrmProgress::AskStop() {
    if (stopAsked_ || !isVisible())
        return;
    stopAsked_ = true;
    ui_->btnStop->setEnabled(false);
    // Before the upgrade has begun, it is not begun at all.
    if (running_)
        emit StopRequested();
}

void TfrmProgress::ShowUpgradeProgress(int percent) {
    ui_->ProgressBar1->setValue(percent);
    SetLabel(QStringLiteral("%") + QString::number(percent));
}

void TfrmProgress::SetLabel(const QString& text) {
    // The label grows to the right from where it stands, as the text needs.
    ui_->Label1->setText(text);
}

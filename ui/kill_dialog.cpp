#include "ui/kill_dialog.h"

#include <QLayout>
#include <QShowEvent>
#include <QTimer>

#include "frontend/operator_messages.h"
#include "ui/center_over_main_form.h"
#include "ui/form_looks.h"
#include "ui/message_box.h"
#include "ui/port_grid_view.h"
#include "ui/port_marks_model.h"
#include "ui_kill_dialog.h"

namespace {

constexpr int kRestoreMs = 1000;

}  // namespace

TfrmKill::TfrmKill(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TfrmKill>()), ports_(new PortMarksModel(this)) {
    ui_->setupUi(this);
    ApplyFormLooks(this);
    // The layout sizes the dialog: two rows of ports or four, and buttons as
    // wide as their texts in whatever font there is.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    ui_->PortGrid->SetPortsModel(ports_);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(kRestoreMs);
    Timer1->setSingleShot(true);
    connect(Timer1, &QTimer::timeout, this, &TfrmKill::Timer1Timer);
    connect(ui_->Button1, &QPushButton::clicked, this, &TfrmKill::Button1Click);
    connect(ui_->Button2, &QPushButton::clicked, this, &QDialog::reject);
}

TfrmKill::~TfrmKill() = default;

void TfrmKill::SetKillPorts(KillPorts killPorts) {
    killPorts_ = std::move(killPorts);
}

void TfrmKill::SetPortsText(const QString& portsText) {
    portsText_ = portsText;
}

bool TfrmKill::IsMarked(int port) const {
    return ports_->IsMarked(port - 1);
}

bool TfrmKill::ShowsKilled(int port) const {
    return ports_->ShowsKilled(port - 1);
}

void TfrmKill::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (event->spontaneous())
        return;
    // A kill just before the last closing may still have its restoring tick
    // pending; the new showing starts clean instead of being changed under
    // the operator's hand a moment later.
    Timer1->stop();
    refocusKill_ = false;
    // Text that is no whole number counts as no ports.
    ports_->Reset(portsText_.toInt());
    // The rows are known now: the size follows them before the dialog is
    // centred.
    CenterOverMainForm(this);
    // Kill is enabled first: a disabled button takes no focus.
    ui_->Button1->setEnabled(true);
    ui_->Button1->setFocus();
}

void TfrmKill::Button1Click() {
    if (killing_)
        return;
    // A port number still being typed counts.
    ui_->PortGrid->FinishTyping();
    const std::uint32_t mask = ports_->Mask();
    if (mask == 0) {
        ShowMessage(this, QString::fromStdString(quorvel::SelectPortMessage()),
                    quorvel::MessageKind::kWarning);
        return;
    }

    killing_ = true;
    ports_->SetFrozen(true);
    const bool killed = killPorts_ && killPorts_(mask);
    ports_->SetFrozen(false);
    killing_ = false;
    if (!killed)
        return;
    ports_->ShowMarkedKilled();
    // Kill stays off until the pictures are back. Its focus would pass to
    // Exit, where a second Enter would close the dialog; the dialog holds it
    // instead, and the tick gives it back.
    refocusKill_ = ui_->Button1->hasFocus();
    if (refocusKill_)
        setFocus();
    ui_->Button1->setEnabled(false);
    Timer1->start();
}

void TfrmKill::Timer1Timer() {
    // Also when the dialog was closed meanwhile: it is reused for the next
    // showing. Every picture goes back, not only the marked ones: a killed
    // port unmarked during the second must not keep the killed picture.
    ports_->ClearAll();
    Timer1->stop();
    ui_->Button1->setEnabled(true);
    if (refocusKill_ && isVisible())
        ui_->Button1->setFocus();
    refocusKill_ = false;
}

#include "ui/ip_dialog.h"

#include <QShowEvent>

#include "frontend/address_refusal.h"
#include "frontend/operator_messages.h"
#include "ui/center_over_main_form.h"
#include "ui/form_looks.h"
#include "ui/message_box.h"
#include "ui_ip_dialog.h"

namespace {

// The longest address: "255.255.255.255".
constexpr int kAddressLength = 15;

}  // namespace

TfrmIP::TfrmIP(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::TfrmIP>()) {
    ui_->setupUi(this);
    ApplyFormLooks(this);
    caption_ = windowTitle();
    connect(ui_->Edit1, &QLineEdit::textChanged, this, &TfrmIP::Edit1Change);
    connect(ui_->Button1, &QPushButton::clicked, this, &TfrmIP::Button1Click);
    connect(ui_->Button2, &QPushButton::clicked, this, &QDialog::reject);
}

TfrmIP::~TfrmIP() = default;

QString TfrmIP::Text() const {
    return ui_->Edit1->text();
}

void TfrmIP::Clear() {
    ui_->Edit1->clear();
    ui_->Edit1->setMaxLength(kAddressLength);
    check_ = {};
    confirm_ = {};
    setWindowTitle(caption_);
    ShowWrappedLabel(ui_->DeviceLabel, QString(), 0);
}

void TfrmIP::SetDevice(const QString& label, const QString& identity, const QString& address) {
    setWindowTitle(tr("%1: %2").arg(caption_, label));
    ShowWrappedLabel(ui_->DeviceLabel, tr("New IP address of %1:").arg(identity),
                     ui_->formLayout->sizeHint().width());
    ui_->Edit1->setText(address);
    ui_->Edit1->selectAll();
}

void TfrmIP::SetPrompt(const QString& prompt, int longestText) {
    ShowWrappedLabel(ui_->DeviceLabel, prompt, ui_->formLayout->sizeHint().width());
    ui_->Edit1->setMaxLength(longestText);
}

void TfrmIP::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (event->spontaneous())
        return;
    CenterOverMainForm(this);
    ui_->Button2->setFocus();
    ui_->Edit1->setFocus();
}

void TfrmIP::Edit1Change() {
    ui_->Button1->setEnabled(!ui_->Edit1->text().isEmpty());
}

void TfrmIP::Button1Click() {
    const QString text = ui_->Edit1->text();
    const QString refusal = check_ ? check_(text) : DefaultRefusal(text);
    if (!refusal.isEmpty()) {
        ShowMessage(this, refusal, quorvel::MessageKind::kWarning);
        return;
    }
    if (confirm_ && !confirm_(text)) {
        ui_->Edit1->setFocus();
        return;
    }
    accept();
}

QString TfrmIP::DefaultRefusal(const QString& text) {
    const auto refusal = quorvel::TypedAddressRefusal(text.toStdString());
    return refusal ? QString::fromStdString(*refusal) : QString();
}

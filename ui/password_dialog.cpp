/*
 * Shows a masked password prompt for one device. The constructor keeps the designer's title in
 * caption_, so SetDevice can put the device label after it and Clear can restore it. Button1
 * accepts and Button2 rejects. TakePassword hands the typed text over as a DevicePassword and
 * empties the field.
 */
#include "ui/password_dialog.h"

#include <QShowEvent>

#include "ui/center_over_main_form.h"
#include "ui/form_looks.h"
#include "ui_password_dialog.h"

TfrmPasswd::TfrmPasswd(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::TfrmPasswd>()) {
    ui_->setupUi(this);
    ApplyFormLooks(this);
    // One "*" per character, whatever mask the style would choose.
    ui_->Edit1->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
    caption_ = windowTitle();
    connect(ui_->Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui_->Button2, &QPushButton::clicked, this, &QDialog::reject);
}

TfrmPasswd::~TfrmPasswd() = default;

quorvel::DevicePassword TfrmPasswd::TakePassword() {
    QByteArray utf8 = ui_->Edit1->text().toUtf8();
    quorvel::DevicePassword password(std::string(utf8.constData(), utf8.size()));
    // Overwrites the temporary UTF-8 bytes before the array is released, so this copy of the text
    // does not stay behind in freed memory.
    utf8.fill('\0');
    ui_->Edit1->clear();
    return password;
}

void TfrmPasswd::Clear() {
    ui_->Edit1->clear();
    setWindowTitle(caption_);
    ShowWrappedLabel(ui_->DeviceLabel, QString(), 0);
}

void TfrmPasswd::SetDevice(const QString& label, const QString& identity) {
    setWindowTitle(tr("%1: %2").arg(caption_, label));
    ShowWrappedLabel(ui_->DeviceLabel, tr("Password of %1:").arg(identity),
                     ui_->formLayout->sizeHint().width());
}

void TfrmPasswd::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, such as restoring a minimised window;
    // only a show by the program recentres the dialog and resets focus.
    if (event->spontaneous())
        return;
    CenterOverMainForm(this);
    ui_->Button2->setFocus();
    ui_->Edit1->setFocus();
}

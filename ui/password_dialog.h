#pragma once

#include <QDialog>
#include <memory>

#include "frontend/device_password.h"

namespace Ui {
class TfrmPasswd;
}

// Asks for a device's password, masked; an empty password is a valid answer.
class TfrmPasswd : public QDialog {
    Q_OBJECT

public:
    explicit TfrmPasswd(QWidget* parent = nullptr);
    ~TfrmPasswd() override;

    // The password typed (UTF-8), emptying the field so that it does not
    // linger in the dialog.
    quorvel::DevicePassword TakePassword();
    // Empties the field; callers do this before each showing.
    void Clear();
    // The device the password is asked for, for this showing: in the caption
    // (label, cut by a narrow title bar) and in full in a line of the
    // dialog's own (identity: name, address and MAC address).
    void SetDevice(const QString& label, const QString& identity);

protected:
    void showEvent(QShowEvent* event) override;

private:
    const std::unique_ptr<Ui::TfrmPasswd> ui_;
    QString caption_;
};

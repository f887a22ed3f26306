#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class TfrmIP;
}

// Asks for a device's IP address. OK is offered once something is typed and
// closes the dialog only for an address a device can hold; anything else is
// refused with a warning and left in the field to be corrected.
class TfrmIP : public QDialog {
    Q_OBJECT

public:
    explicit TfrmIP(QWidget* parent = nullptr);
    ~TfrmIP() override;

    // The address exactly as typed ("10.1.2" stays "10.1.2").
    QString Text() const;
    // Empties the field; callers do this before each showing.
    void Clear();

protected:
    void showEvent(QShowEvent* event) override;

private slots:
    void Edit1Change();
    void Button1Click();

private:
    const std::unique_ptr<Ui::TfrmIP> ui_;
};

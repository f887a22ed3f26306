#pragma once

#include <QDialog>
#include <functional>
#include <memory>

namespace Ui {
class TfrmIP;
}

// Asks for a device's IP address. OK is offered once something is typed and
// closes the dialog only for an address the check takes (by default four
// decimal numbers, as the command line takes them) and the operator then
// confirms when asked; anything else is refused with a warning giving the
// reason, and left in the field to be corrected.
class TfrmIP : public QDialog {
    Q_OBJECT

public:
    explicit TfrmIP(QWidget* parent = nullptr);
    ~TfrmIP() override;

    // Why a typed text is refused, in the operator's words; empty: taken.
    using Check = std::function<QString(const QString& text)>;

    // The address exactly as typed.
    QString Text() const;
    // Empties the field and goes back to the default check; callers do this
    // before each showing.
    void Clear();
    // Asked once the check takes a text: false keeps the dialog open, as
    // it was, with nothing more said (the question was the operator's word).
    using Confirm = std::function<bool(const QString& text)>;

    // For this showing: the device it is about, in the caption (label, cut by
    // a narrow title bar) and in full in a line of the dialog's own (identity:
    // name, address and MAC address), and the address to start from, selected
    // so that typing replaces it.
    void SetDevice(const QString& label, const QString& identity, const QString& address);
    // For this showing: a line above the field saying what it takes, and
    // how many characters it takes at most (15, an address, by default).
    void SetPrompt(const QString& prompt, int longestText);
    // The check of this showing, in place of the default one.
    void SetCheck(Check check) { check_ = std::move(check); }
    void SetConfirm(Confirm confirm) { confirm_ = std::move(confirm); }
    // The default check: what the command line takes for an address, each
    // refusal with its reason.
    static QString DefaultRefusal(const QString& text);

protected:
    void showEvent(QShowEvent* event) override;

private slots:
    void Edit1Change();
    void Button1Click();

private:
    const std::unique_ptr<Ui::TfrmIP> ui_;
    Check check_;
    Confirm confirm_;
    QString caption_;
};

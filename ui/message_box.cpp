#include "ui/message_box.h"

#include <QMessageBox>
#include <QPushButton>

#include "ui/application_title.h"
#include "ui/center_over_main_form.h"
#include "ui/keyboard_return.h"

MessageBoxSeam* MessageBoxSeam::armed_ = nullptr;

MessageBoxSeam::MessageBoxSeam() {
    Q_ASSERT(armed_ == nullptr);
    armed_ = this;
}

MessageBoxSeam::~MessageBoxSeam() {
    armed_ = nullptr;
}

std::unique_ptr<QMessageBox> CreateMessageBox(QWidget* parent, const QString& text,
                                              quorvel::MessageKind kind) {
    const QMessageBox::Icon icon =
        kind == quorvel::MessageKind::kWarning ? QMessageBox::Warning : QMessageBox::Information;
    return std::make_unique<QMessageBox>(icon, ApplicationTitle(), text, QMessageBox::Ok, parent);
}

void ShowMessage(QWidget* parent, const QString& text, quorvel::MessageKind kind) {
    const std::unique_ptr<QMessageBox> box = CreateMessageBox(parent, text, kind);
    if (MessageBoxSeam::armed_ != nullptr) {
        // What the box would have shown, read back from the box itself.
        const auto shownKind = box->icon() == QMessageBox::Warning
                                   ? quorvel::MessageKind::kWarning
                                   : quorvel::MessageKind::kInformation;
        MessageBoxSeam::armed_->messages_.push_back({box->text(), shownKind, box->windowTitle()});
        if (MessageBoxSeam::armed_->onMessage_)
            MessageBoxSeam::armed_->onMessage_();
        return;
    }
    // Placed as every dialog is, over the main window: left to itself a box
    // over a frameless dialog can come up in a corner of the screen.
    box->adjustSize();
    CenterOverMainForm(box.get());
    const KeyboardReturn keyboard(parent);
    box->exec();  // application-modal
}

std::unique_ptr<QMessageBox> CreateConfirmation(QWidget* parent, const QString& question,
                                                const QString& action) {
    auto box = std::make_unique<QMessageBox>(QMessageBox::Question, ApplicationTitle(), question,
                                             QMessageBox::NoButton, parent);
    QPushButton* confirm = box->addButton(action, QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(confirm);
    box->setEscapeButton(cancel);
    return box;
}

bool AskToConfirm(QWidget* parent, const QString& question, const QString& action) {
    if (MessageBoxSeam::armed_ != nullptr) {
        MessageBoxSeam::armed_->questions_.push_back(question);
        return MessageBoxSeam::armed_->confirm_;
    }
    const std::unique_ptr<QMessageBox> box = CreateConfirmation(parent, question, action);
    box->adjustSize();
    CenterOverMainForm(box.get());
    const KeyboardReturn keyboard(parent);
    box->exec();
    return box->buttonRole(box->clickedButton()) == QMessageBox::AcceptRole;
}

#include "ui/message_box.h"

#include <QFontMetrics>
#include <QGridLayout>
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

namespace {

// What a title bar needs beside its caption: the window's icon and its
// buttons, with some room between them.
constexpr int kTitleBarRoom = 160;

// A box with a short text is as narrow as the text, and the window manager
// then cuts its caption: the box is held wide enough for the caption, set in
// bold as title bars often set it.
void KeepCaptionWhole(QMessageBox& box) {
    QFont title = box.font();
    title.setBold(true);
    const int width = QFontMetrics(title).horizontalAdvance(box.windowTitle()) + kTitleBarRoom;
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
}

}  // namespace

std::unique_ptr<QMessageBox> CreateMessageBox(QWidget* parent, const QString& text,
                                              quorvel::MessageKind kind) {
    const QMessageBox::Icon icon =
        kind == quorvel::MessageKind::kWarning ? QMessageBox::Warning : QMessageBox::Information;
    auto box =
        std::make_unique<QMessageBox>(icon, ApplicationTitle(), text, QMessageBox::Ok, parent);
    KeepCaptionWhole(*box);
    return box;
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
                                                const QString& action, DefaultAnswer answer) {
    auto box = std::make_unique<QMessageBox>(QMessageBox::Question, ApplicationTitle(), question,
                                             QMessageBox::NoButton, parent);
    QPushButton* confirm = box->addButton(action, QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(answer == DefaultAnswer::kAction ? confirm : cancel);
    box->setEscapeButton(cancel);
    KeepCaptionWhole(*box);
    return box;
}

bool AskToConfirm(QWidget* parent, const QString& question, const QString& action,
                  DefaultAnswer answer) {
    const std::unique_ptr<QMessageBox> box = CreateConfirmation(parent, question, action, answer);
    if (MessageBoxSeam::armed_ != nullptr) {
        MessageBoxSeam::armed_->questions_.push_back(question);
        MessageBoxSeam::armed_->defaultButtons_.push_back(box->defaultButton()->text());
        return MessageBoxSeam::armed_->confirm_;
    }
    box->adjustSize();
    CenterOverMainForm(box.get());
    const KeyboardReturn keyboard(parent);
    box->exec();
    return box->buttonRole(box->clickedButton()) == QMessageBox::AcceptRole;
}

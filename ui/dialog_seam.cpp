#include "ui/dialog_seam.h"

#include "ui/keyboard_return.h"

DialogSeam* DialogSeam::armed_ = nullptr;

DialogSeam::DialogSeam() {
    armed_ = this;
}

DialogSeam::~DialogSeam() {
    armed_ = nullptr;
}

int ExecDialog(QDialog& dialog) {
    DialogSeam* seam = DialogSeam::armed_;
    if (seam == nullptr) {
        const KeyboardReturn keyboard(dialog.parentWidget());
        return dialog.exec();
    }
    seam->shown_.push_back(dialog.objectName());
    dialog.setResult(QDialog::Rejected);
    dialog.show();
    if (!seam->answers_.empty()) {
        const DialogSeam::Answer answer = std::move(seam->answers_.front());
        seam->answers_.pop_front();
        answer(dialog);
    } else {
        dialog.reject();
    }
    const int result = dialog.result();
    dialog.hide();
    return result;
}

void AnswerShownDialog(QDialog& dialog) {
    DialogSeam* seam = DialogSeam::armed_;
    if (seam == nullptr || !dialog.isVisible())
        return;
    seam->shown_.push_back(dialog.objectName());
    if (!seam->answers_.empty()) {
        const DialogSeam::Answer answer = std::move(seam->answers_.front());
        seam->answers_.pop_front();
        answer(dialog);
    } else {
        dialog.reject();
    }
    if (dialog.isVisible())
        dialog.done(dialog.result());
}

#include "ui/dialog_seam.h"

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
        const int result = dialog.exec();
        // The keyboard goes back to the window the dialog was over, not to
        // wherever the window system puts it.
        if (QWidget* owner = dialog.parentWidget())
            owner->window()->activateWindow();
        return result;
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

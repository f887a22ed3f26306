#pragma once

#include <QDialog>
#include <deque>
#include <functional>

// Shows a dialog modally and returns its result. The commands show their
// dialogs through here so that tests can answer them.
int ExecDialog(QDialog& dialog);

// A dialog that the caller has shown modally, with its own event loop
// running: a test's seam, when one is armed, answers it there (see below),
// and closes it with the result the answer left when the answer leaves it
// up. Without a seam, nothing happens: the operator answers.
void AnswerShownDialog(QDialog& dialog);

// Tests only: while one lives, ExecDialog shows each dialog without a modal
// loop, lets the next queued answer act on it (type, press a button) and
// returns the result it left. A dialog with no answer queued is rejected.
class DialogSeam {
public:
    using Answer = std::function<void(QDialog&)>;

    DialogSeam();
    ~DialogSeam();
    DialogSeam(const DialogSeam&) = delete;
    DialogSeam& operator=(const DialogSeam&) = delete;

    // True while a seam lives.
    static bool Armed() { return armed_ != nullptr; }

    void QueueAnswer(Answer answer) { answers_.push_back(std::move(answer)); }
    // Names of the dialogs shown, in order.
    const std::vector<QString>& Shown() const { return shown_; }

private:
    friend int ExecDialog(QDialog&);
    friend void AnswerShownDialog(QDialog&);
    static DialogSeam* armed_;
    std::deque<Answer> answers_;
    std::vector<QString> shown_;
};

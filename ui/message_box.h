#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "frontend/operator_messages.h"

class QMessageBox;
class QWidget;

// The application's message box: modal, captioned with the application
// title, one OK button, the warning or the information icon; wide enough for
// a title bar to show the caption whole.
std::unique_ptr<QMessageBox> CreateMessageBox(QWidget* parent, const QString& text,
                                              quorvel::MessageKind kind);

// Shows CreateMessageBox and returns when the operator has closed it.
void ShowMessage(QWidget* parent, const QString& text, quorvel::MessageKind kind);

// Which button of a question Return presses.
enum class DefaultAnswer {
    kAction,  // the command the operator chose, asked once more
    kCancel,  // a command that would do harm unless the operator means it
};

// A question before a command that changes a device: the action's button
// ("Reboot") and Cancel, which Esc presses; Return presses the default one.
std::unique_ptr<QMessageBox> CreateConfirmation(QWidget* parent, const QString& question,
                                                const QString& action,
                                                DefaultAnswer answer = DefaultAnswer::kAction);

// Shows CreateConfirmation; true when the operator chose the action.
bool AskToConfirm(QWidget* parent, const QString& question, const QString& action,
                  DefaultAnswer answer = DefaultAnswer::kAction);

// Tests only: while one lives, ShowMessage shows nothing, records the message
// here and returns at once; AskToConfirm records the question and gives the
// answer set (yes unless told otherwise).
class MessageBoxSeam {
public:
    struct Message {
        QString text;
        quorvel::MessageKind kind;
        QString caption;
    };

    MessageBoxSeam();
    ~MessageBoxSeam();
    MessageBoxSeam(const MessageBoxSeam&) = delete;
    MessageBoxSeam& operator=(const MessageBoxSeam&) = delete;

    const std::vector<Message>& Messages() const { return messages_; }
    // Runs while each message would be up, to see the windows behind it.
    void SetOnMessage(std::function<void()> onMessage) { onMessage_ = std::move(onMessage); }
    const std::vector<QString>& Questions() const { return questions_; }
    // For each question, the text of the button Return would have pressed.
    const std::vector<QString>& DefaultButtons() const { return defaultButtons_; }
    void AnswerQuestions(bool confirm) { confirm_ = confirm; }

private:
    friend void ShowMessage(QWidget*, const QString&, quorvel::MessageKind);
    friend bool AskToConfirm(QWidget*, const QString&, const QString&, DefaultAnswer);
    static MessageBoxSeam* armed_;
    std::vector<Message> messages_;
    std::function<void()> onMessage_;
    std::vector<QString> questions_;
    std::vector<QString> defaultButtons_;
    bool confirm_ = true;
};

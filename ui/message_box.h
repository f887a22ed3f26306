#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "frontend/operator_messages.h"

class QMessageBox;
class QWidget;

// The application's message box: modal, captioned with the application
// title, one OK button, the warning or the information icon.
std::unique_ptr<QMessageBox> CreateMessageBox(QWidget* parent, const QString& text,
                                              quorvel::MessageKind kind);

// Shows CreateMessageBox and returns when the operator has closed it.
void ShowMessage(QWidget* parent, const QString& text, quorvel::MessageKind kind);

// A question before a command that changes a device: the action's button
// ("Reboot") is the default, so Return confirms; Cancel is Esc.
std::unique_ptr<QMessageBox> CreateConfirmation(QWidget* parent, const QString& question,
                                                const QString& action);

// Shows CreateConfirmation; true when the operator chose the action.
bool AskToConfirm(QWidget* parent, const QString& question, const QString& action);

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
    void AnswerQuestions(bool confirm) { confirm_ = confirm; }

private:
    friend void ShowMessage(QWidget*, const QString&, quorvel::MessageKind);
    friend bool AskToConfirm(QWidget*, const QString&, const QString&);
    static MessageBoxSeam* armed_;
    std::vector<Message> messages_;
    std::function<void()> onMessage_;
    std::vector<QString> questions_;
    bool confirm_ = true;
};

#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <utility>
#include <vector>

class QAction;
class QLabel;
class QMainWindow;
class QTimer;
class QWidget;

// The window's status bar and its commands while an operation runs: the
// wait cursor, every command greyed, the status bar saying what is under
// way, then the operation's outcome with the time of day in its place. An
// operation with no dialog of its own up (which would hold the input) has
// the window's contents disabled while it runs. An operation in the
// background only says what is under way: the window stays in use.
class OperationStatus : public QObject {
    Q_OBJECT

public:
    explicit OperationStatus(QMainWindow* window);

    // What the next operation does, said while it runs.
    void SetActivity(const QString& text) { activity_ = text; }
    // A search under way counts the devices that answered it here, from the
    // worker; the status bar shows the count while the search runs.
    void CountAnswers() { answeredSoFar_ = 0; }
    void SetAnswered(int answered) { answeredSoFar_ = answered; }
    // A search of many addresses also counts the addresses it has asked,
    // from the worker; the status bar shows how far it has come.
    void CountAddresses(int total) {
        addressesAsked_ = 0;
        addressCount_ = total;
    }
    void SetAsked(int asked) { addressesAsked_ = asked; }

    void BeginOperation(bool background = false);
    void EndOperation();
    // The outcome in the status bar, with the time of day.
    void ShowOutcome(const QString& text);
    // The devices listed, at the status bar's right.
    void ShowCount(const QString& text);

private:
    QMainWindow* const window_;
    QLabel* activityLabel_ = nullptr;
    QLabel* countLabel_ = nullptr;
    QTimer* activityTimer_ = nullptr;
    QString activity_;
    // What the status bar said before the operation under way, put back at
    // its end unless an outcome has taken its place meanwhile: its progress
    // text never stays.
    QString before_;
    bool outcomeShown_ = false;
    // Devices answered so far in the search under way, set on the worker;
    // -1 outside a search.
    std::atomic<int> answeredSoFar_{-1};
    // Addresses asked so far, and of how many, in the search of many
    // addresses under way; -1 outside one.
    std::atomic<int> addressesAsked_{-1};
    std::atomic<int> addressCount_{0};
    // The commands' states before the operation under way greyed them.
    std::vector<std::pair<QPointer<QAction>, bool>> commandsEnabled_;
    // The window's contents, disabled by the operation under way, and the
    // widget that had the keyboard before.
    QPointer<QWidget> disabled_;
    QPointer<QWidget> focusBefore_;
    bool cursorSet_ = false;
};

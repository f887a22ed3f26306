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

// The window's status bar and its commands while an operation runs: the
// wait cursor, every command greyed, the status bar saying what is under
// way, then the operation's outcome with the time of day in its place.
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

    void BeginOperation();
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
    // Devices answered so far in the search under way, set on the worker;
    // -1 outside a search.
    std::atomic<int> answeredSoFar_{-1};
    // The commands' states before the operation under way greyed them.
    std::vector<std::pair<QPointer<QAction>, bool>> commandsEnabled_;
};

#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <array>
#include <functional>

class CommandSupport;
class QAction;
class QActionGroup;
class QMenu;
class SearchCommands;

// The window's search repeated on an interval the operator chooses (never,
// by default), remembered from one run to the next. While it repeats, a
// watch over the fleet keeps the devices its searches stop hearing listed,
// greyed. A repeat never cuts into the operator's work: it waits while an
// operation, a job, a modal dialog or a menu is under way, runs in the
// background, and stops at once for a command of the window, which then runs.
class RepeatedSearch : public QObject {
    Q_OBJECT

public:
    RepeatedSearch(CommandSupport& support, SearchCommands& search, QObject* parent = nullptr);

    // The "Search again" submenu, put into menu before the action before.
    void AddMenu(QMenu* menu, QAction* before);
    // Starts repeating as the settings say, once the client is set.
    void Start();

    // The minutes between searches; 0: never.
    int Minutes() const { return minutes_; }
    // Chooses the interval, as the menu does, and remembers it.
    void SetMinutes(int minutes);
    // The time between searches whatever the interval chosen; shorter in
    // tests. 0: the interval chosen.
    void SetPeriodMs(int ms) { periodMs_ = ms; }
    // How soon a repeat that waits for the operator looks again.
    void SetRetryMs(int ms) { retryMs_ = ms; }

    // A search of the window's own is under way in the background.
    bool Running() const { return running_; }
    // When a repeat runs, stops it and runs command once it has ended;
    // false, doing nothing, when none runs.
    bool StopThen(std::function<void()> command);
    // A search of the operator's has ended: the next repeat is a whole
    // interval after it.
    void SearchedByOperator();

    // The interval menu's choices, in minutes.
    static constexpr std::array<int, 5> kChoices{0, 1, 5, 15, 60};
    // The interval chosen when none is remembered.
    static constexpr int kDefaultMinutes = 0;

signals:
    // A repeat ended, whichever way: for tests.
    void RepeatEnded();

private:
    void Schedule(int ms);
    void Repeat();
    int PeriodMs() const;
    void CheckChoice();

    CommandSupport& support_;
    SearchCommands& search_;
    QTimer timer_;
    QActionGroup* choices_ = nullptr;
    int minutes_ = kDefaultMinutes;
    int periodMs_ = 0;
    int retryMs_ = 1000;
    bool running_ = false;
    std::function<void()> afterStop_;
};

#include "ui/repeated_search.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QSettings>
#include <algorithm>
#include <utility>

#include "ui/command_support.h"
#include "ui/operation_host.h"
#include "ui/search_commands.h"

namespace {

const QString kMinutesKey = QStringLiteral("search/repeatMinutes");
constexpr int kMsPerMinute = 60 * 1000;

bool IsChoice(int minutes) {
    return std::ranges::find(RepeatedSearch::kChoices, minutes) != RepeatedSearch::kChoices.end();
}

QString ChoiceText(int minutes) {
    switch (minutes) {
        case 0:
            return RepeatedSearch::tr("&Never");
        case 1:
            return RepeatedSearch::tr("Every &minute");
        case 60:
            return RepeatedSearch::tr("Every &hour");
        default:
            return RepeatedSearch::tr("Every &%1 minutes").arg(minutes);
    }
}

}  // namespace

RepeatedSearch::RepeatedSearch(CommandSupport& support, SearchCommands& search, QObject* parent)
    : QObject(parent), support_(support), search_(search) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &RepeatedSearch::Repeat);
    const int stored = QSettings().value(kMinutesKey, kDefaultMinutes).toInt();
    minutes_ = IsChoice(stored) ? stored : kDefaultMinutes;
}

void RepeatedSearch::AddMenu(QMenu* menu, QAction* before) {
    auto* submenu = new QMenu(tr("Search &again"), menu);
    submenu->setObjectName(QStringLiteral("mnuSearchAgain"));
    submenu->setToolTipsVisible(true);
    choices_ = new QActionGroup(this);
    choices_->setExclusive(true);
    for (const int minutes : kChoices) {
        QAction* choice = submenu->addAction(ChoiceText(minutes));
        choice->setObjectName(QStringLiteral("actSearchAgain%1").arg(minutes));
        choice->setCheckable(true);
        choice->setData(minutes);
        choices_->addAction(choice);
        connect(choice, &QAction::triggered, this, [this, minutes] { SetMinutes(minutes); });
        // The separator between never and the intervals.
        if (minutes == 0)
            submenu->addSeparator();
    }
    menu->insertMenu(before, submenu);
    CheckChoice();
}

void RepeatedSearch::CheckChoice() {
    if (choices_ == nullptr)
        return;
    for (QAction* choice : choices_->actions())
        choice->setChecked(choice->data().toInt() == minutes_);
}

void RepeatedSearch::Start() {
    if (minutes_ == 0)
        return;
    if (!support_.Watching())
        support_.StartWatch();
    // The watch starts from a search of its own.
    Schedule(0);
}

void RepeatedSearch::SetMinutes(int minutes) {
    if (!IsChoice(minutes))
        return;
    const bool changed = minutes != minutes_;
    minutes_ = minutes;
    CheckChoice();
    if (!changed)
        return;
    QSettings().setValue(kMinutesKey, minutes_);
    if (minutes_ == 0) {
        // The list shows again what the last search heard, no more.
        timer_.stop();
        if (running_)
            support_.Host().Runner().RequestStop();
        support_.StopWatch();
        support_.RefreshDeviceList(true);
        return;
    }
    if (!support_.Watching()) {
        Start();
        return;
    }
    if (!running_)
        Schedule(PeriodMs());
}

int RepeatedSearch::PeriodMs() const {
    return periodMs_ > 0 ? periodMs_ : minutes_ * kMsPerMinute;
}

void RepeatedSearch::Schedule(int ms) {
    timer_.start(ms);
}

bool RepeatedSearch::StopThen(std::function<void()> command) {
    if (!running_)
        return false;
    afterStop_ = std::move(command);
    support_.Host().Runner().RequestStop();
    return true;
}

void RepeatedSearch::SearchedByOperator() {
    if (minutes_ > 0 && !running_)
        Schedule(PeriodMs());
}

void RepeatedSearch::Repeat() {
    if (minutes_ == 0 || support_.Client() == nullptr)
        return;
    OperationHost& host = support_.Host();
    if (host.CloseAsked())
        return;
    if (host.OperatorBusy()) {
        Schedule(retryMs_);
        return;
    }
    running_ = true;
    search_.SearchInBackground();
    running_ = false;
    if (host.CloseAsked()) {
        host.CloseIfAsked();
    } else {
        if (minutes_ > 0)
            Schedule(PeriodMs());
        // The command that stopped the repeat runs once the repeat has
        // left the stack, as if the operator had chosen it just now.
        if (afterStop_)
            QTimer::singleShot(0, this, std::exchange(afterStop_, {}));
    }
    afterStop_ = {};
    emit RepeatEnded();
}

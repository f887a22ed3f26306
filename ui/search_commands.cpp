#include "ui/search_commands.h"

#include <QMetaObject>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>

#include "frontend/fleet_search.h"
#include "protocol/ipv4.h"
#include "ui/command_support.h"
#include "ui/device_list_part.h"
#include "ui/dialog_seam.h"
#include "ui/ip_dialog.h"
#include "ui/message_box.h"
#include "ui/operation_host.h"
#include "ui/search_dialog.h"

using namespace quorvel;

namespace {

// How often, at most, a search under way shows the devices that answered,
// on the client's clock.
constexpr std::uint32_t kLiveListPeriodMs = 100;

}  // namespace

SearchCommands::SearchCommands(CommandSupport& support, QObject* parent)
    : QObject(parent), support_(support) {}

void SearchCommands::ConnectDialogs() {
    if (TfrmSearch* search = support_.Dialogs().search)
        connect(search, &TfrmSearch::StopRequested, &support_.Host().Runner(),
                &OperationRunner::RequestStop, Qt::UniqueConnection);
}

void SearchCommands::ShowLiveDevices(std::uint64_t generation,
                                     const std::vector<DeviceSnapshot>& devices) {
    if (generation != searchGeneration_)
        return;
    ++liveRefreshes_;
    // The grey rows of a watch stay in place while the search runs.
    support_.List().ShowDevices(devices, true, support_.UnheardDevices());
}

std::function<void()> SearchCommands::LiveListFeed(ProtocolClient& client,
                                                   std::uint64_t generation) {
    OperationHost& host = support_.Host();
    const DeviceTable& table = client.Table();
    Clock& clock = client.GetClock();
    struct Shown {
        std::uint64_t revision = 0;
        std::optional<std::uint32_t> at{};
    };
    auto shown = std::make_shared<Shown>(Shown{.revision = table.Revision()});
    return [this, &host, &table, &clock, generation, shown] {
        const std::uint32_t now = clock.NowMs();
        if (table.Revision() == shown->revision ||
            (shown->at && !TimeReached(now, *shown->at + kLiveListPeriodMs)))
            return;
        shown->revision = table.Revision();
        shown->at = now;
        host.Status().SetAnswered(table.AnsweredCount());
        QMetaObject::invokeMethod(
            this,
            [this, generation, devices = table.Snapshot()] {
                ShowLiveDevices(generation, devices);
            },
            Qt::QueuedConnection);
    };
}

void SearchCommands::Search() {
    if (!support_.ClientReady())
        return;
    OperationHost& host = support_.Host();
    ProtocolClient& client = *support_.Client();
    DevResult result = DEV_OK;
    std::chrono::duration<double> took{};
    support_.Dialogs().search->SetSearch([this, &host, &client, &result, &took] {
        const auto started = std::chrono::steady_clock::now();
        host.Status().SetActivity(tr("Searching..."));
        host.Status().CountAnswers();
        liveRefreshes_ = 0;
        const std::uint64_t generation = ++searchGeneration_;
        result = host.RunOperation([this, &client, generation](std::stop_token stop) {
            // On the worker, which alone touches the client meanwhile: the
            // list gets copies of the table as it changes.
            const std::function<void()> showLive = LiveListFeed(client, generation);
            return client.SearchAllDevices(searchSeconds_, showLive, stop);
        });
        // Copies still on their way are of a search that has ended.
        ++searchGeneration_;
        took = std::chrono::steady_clock::now() - started;
    });
    host.RunOperationDialog(*support_.Dialogs().search);
    if (result == DEV_STOPPED && host.CloseAsked()) {
        host.CloseIfAsked();
        return;
    }
    OperationStatus& status = host.Status();
    // Those that answered this search: the list also keeps silent ones.
    const int answered = client.Table().AnsweredCount();
    if (result == DEV_STOPPED) {
        // Stopped by the operator: the devices that answered are listed.
        support_.RefreshDeviceList();
        status.ShowOutcome(tr("Search stopped: %1 answered").arg(answered));
        return;
    }
    // Watched, the search is one of the watch's: its changes are said too.
    const QString changes = ChangesText(support_.ObserveSearch(result, took));
    if (result != DEV_OK)
        support_.Report(Operation::kSearch, result);
    else if (answered == 0)
        support_.Warn(QString::fromStdString(NoDeviceFoundMessage(client)));
    support_.RefreshDeviceList();
    const int beyond = client.Table().UnkeptCount();
    QString outcome;
    if (result == DEV_OK && beyond > 0)
        outcome = tr("Search done: %1 devices answered, %2 of them beyond the full list")
                      .arg(answered + beyond)
                      .arg(beyond);
    else if (result == DEV_OK)
        outcome = answered == 1 ? tr("Search done: 1 device answered")
                                : tr("Search done: %1 devices answered").arg(answered);
    if (!outcome.isEmpty())
        status.ShowOutcome(changes.isEmpty() ? outcome : tr("%1; %2").arg(outcome, changes));
    // Said over the list, which shows the devices kept.
    if (result == DEV_OK && client.Table().Overflowed())
        support_.Warn(QString::fromStdString(
            ListFullMessage(client.GetDeviceCount(), client.Table().UnkeptCount())));
}

DevResult SearchCommands::SearchInBackground() {
    if (support_.Client() == nullptr)
        return DEV_STOPPED;
    OperationHost& host = support_.Host();
    ProtocolClient& client = *support_.Client();
    const auto started = std::chrono::steady_clock::now();
    host.Status().SetActivity(tr("Searching again..."));
    const DevResult result = host.RunOperation(
        [this, &client](std::stop_token stop) {
            return client.SearchAllDevices(searchSeconds_, {}, stop);
        },
        true);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    if (result == DEV_STOPPED) {
        // Stopped for a command of the operator's, or a close: the devices
        // heard so far are listed, and the watch counts nothing.
        support_.RefreshDeviceList(true);
        return result;
    }
    const std::vector<WatchEvent> events = support_.ObserveSearch(result, took);
    const QString changes = ChangesText(events);
    support_.RefreshDeviceList(true);
    OperationStatus& status = host.Status();
    // The watch's first search finds the fleet: how many answered is its news.
    const bool first =
        std::ranges::any_of(events, [](const WatchEvent& event) { return event.firstSearch; });
    const int answered = client.Table().AnsweredCount();
    if (result != DEV_OK)
        // The status bar says it: a box would cut into the operator's work.
        status.ShowOutcome(tr("Searched again: %1")
                               .arg(QString::fromStdString(
                                   ResultMessage(Operation::kSearch, result, client).text)));
    else if (first)
        status.ShowOutcome(answered == 1 ? tr("Searched again: 1 device answered")
                                         : tr("Searched again: %1 devices answered").arg(answered));
    else
        status.ShowOutcome(changes.isEmpty() ? tr("Searched again: nothing changed")
                                             : tr("Searched again: %1").arg(changes));
    return result;
}

QString SearchCommands::ChangesText(std::span<const WatchEvent> events) {
    std::map<WatchEventKind, int> counts;
    for (const WatchEvent& event : events) {
        // The first search of a watch finds every device: none is new.
        if (event.kind == WatchEventKind::kAppeared && event.firstSearch)
            continue;
        ++counts[event.kind];
    }
    QStringList said;
    const auto say = [&counts, &said](WatchEventKind kind, const QString& text) {
        if (const auto found = counts.find(kind); found != counts.end())
            said << text.arg(found->second);
    };
    say(WatchEventKind::kAppeared, tr("%1 new"));
    say(WatchEventKind::kVanished, tr("%1 vanished"));
    say(WatchEventKind::kCameBack, tr("%1 back"));
    say(WatchEventKind::kFirmwareChanged, tr("%1 changed firmware"));
    say(WatchEventKind::kAddressChanged, tr("%1 changed address"));
    say(WatchEventKind::kNameChanged, tr("%1 changed name"));
    say(WatchEventKind::kPositionChanged, tr("%1 changed position"));
    say(WatchEventKind::kAddressShared, tr("%1 addresses answered by several devices"));
    if (counts.contains(WatchEventKind::kListFull))
        said << tr("the list is full");
    if (counts.contains(WatchEventKind::kNetworkBack))
        said << tr("the network is back");
    return said.join(QStringLiteral(", "));
}

void SearchCommands::Connect() {
    if (!support_.ClientReady())
        return;
    OperationHost& host = support_.Host();
    ProtocolClient& client = *support_.Client();
    TfrmIP& dialog = *support_.Dialogs().ip;
    dialog.Clear();
    // "255.255.255.255/32"
    constexpr int kLongestRange = 18;
    dialog.SetPrompt(tr("A device's address, or a range such as 10.20.0.0/22:"), kLongestRange);
    dialog.SetCheck(&SearchCommands::ConnectRefusal);
    if (ExecDialog(dialog) != QDialog::Accepted)
        return;
    const QString typed = dialog.Text();
    std::string address = typed.toStdString();
    if (typed.contains(QLatin1Char('/'))) {
        std::string refusal;
        const auto range = ParseAddressRange(address, refusal);
        if (!range)
            return;  // the dialog took none such
        if (range->prefix < 32)
            return ConnectRange(*range, typed);
        address = FormatIpv4(range->network);
    }
    host.Status().SetActivity(tr("Connecting to %1...").arg(typed));
    const DevResult result = host.RunOperation(
        [&client, &address](std::stop_token stop) { return client.ConnectDevice(address, stop); });
    // The dialog took nothing but an address in four numbers.
    const ConnectFinding finding = ReadConnectFinding(
        result, ParseTypedAddress(address).value_or(Ipv4Bytes{}), client.Table().Snapshot());

    if (finding.result != DEV_OK && !support_.Report(Operation::kConnect, finding.result))
        return;
    support_.RefreshDeviceList();
    if (finding.result != DEV_OK)
        return;
    // A record that names another address is told here and in the row's
    // tooltip, not in a box: the device is reached where it answers.
    QString outcome = finding.Shared()
                          ? tr("%1 answered by %2 devices").arg(typed).arg(finding.found.size())
                          : tr("%1 answered").arg(typed);
    for (const std::string& warning : finding.recordWarnings)
        outcome += QStringLiteral("; ") + QString::fromStdString(warning);
    host.Status().ShowOutcome(outcome);
    if (finding.Shared())
        WarnOfSharedAddress(typed, finding.found);
}

QString SearchCommands::ConnectRefusal(const QString& text) {
    if (!text.contains(QLatin1Char('/')))
        return TfrmIP::DefaultRefusal(text);
    std::string refusal;
    if (ParseAddressRange(text.toStdString(), refusal))
        return {};
    return QString::fromStdString(InvalidAddressMessage(text.toStdString()) + "\n" + refusal);
}

void SearchCommands::ConnectRange(const AddressRange& range, const QString& typed) {
    OperationHost& host = support_.Host();
    ProtocolClient& client = *support_.Client();
    const FleetSearchSettings settings{.broadcast = false, .ranges = {range}};
    SearchRounds found;
    DevResult result = DEV_OK;
    support_.Dialogs().search->SetSearch([&] {
        host.Status().SetActivity(tr("Searching %1...").arg(typed));
        host.Status().CountAnswers();
        host.Status().CountAddresses(static_cast<int>(range.HostCount()));
        liveRefreshes_ = 0;
        const std::uint64_t generation = ++searchGeneration_;
        result = host.RunOperation([&, generation](std::stop_token stop) {
            // On the worker, which alone touches the client meanwhile.
            const std::function<void()> showLive = LiveListFeed(client, generation);
            FleetSearchHooks hooks;
            hooks.rangeProgress = [&](const AddressSearchProgress& progress) {
                host.Status().SetAsked(static_cast<int>(progress.asked));
                showLive();
            };
            return SearchFleet(client, settings, found, hooks, stop);
        });
        ++searchGeneration_;
    });
    host.RunOperationDialog(*support_.Dialogs().search);
    if (result == DEV_STOPPED && host.CloseAsked()) {
        host.CloseIfAsked();
        return;
    }
    support_.RefreshDeviceList();
    OperationStatus& status = host.Status();
    const int answered = static_cast<int>(found.devices.size());
    if (result == DEV_STOPPED) {
        status.ShowOutcome(tr("Search of %1 stopped: %2 answered").arg(typed).arg(answered));
        return;
    }
    if (result != DEV_OK) {
        support_.Report(Operation::kConnect, result);
        return;
    }
    if (answered == 0 && found.unlisted.empty()) {
        // As Connect to one address says it.
        support_.Report(Operation::kConnect, DEV_NO_ANSWER);
        return;
    }
    status.ShowOutcome(answered == 1 ? tr("%1: 1 device answered").arg(typed)
                                     : tr("%1: %2 devices answered").arg(typed).arg(answered));
    if (found.rangeSearch.unsent > 0)
        support_.Warn(QString::fromStdString(RangeRequestsUnsentMessage(
            found.rangeSearch.unsent, found.rangeSearch.asked, found.rangeSendError)));
    if (!found.unlisted.empty())
        support_.Warn(QString::fromStdString(
            ListFullMessage(client.GetDeviceCount(), static_cast<int>(found.unlisted.size()))));
}

void SearchCommands::WarnOfSharedAddress(const QString& address,
                                         std::span<const DeviceSnapshot> devices) {
    QStringList answering;
    for (const DeviceSnapshot& device : devices)
        answering << tr("%1 (%2)").arg(QString::fromLatin1(device.name),
                                       QString::fromStdString(MacToText(device.mac)));
    support_.Warn(tr("%1 is answered by %2 devices:\n%3\n\nAnything sent to %1 could reach "
                     "any of them: no firmware goes there.")
                      .arg(address)
                      .arg(answering.size())
                      .arg(answering.join(QLatin1Char('\n'))));
}

#include "ui/search_commands.h"

#include <QMetaObject>
#include <QStringList>
#include <optional>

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
    support_.List().ShowDevices(devices, true);
}

void SearchCommands::Search() {
    if (!support_.ClientReady())
        return;
    OperationHost& host = support_.Host();
    ProtocolClient& client = *support_.Client();
    DevResult result = DEV_OK;
    support_.Dialogs().search->SetSearch([this, &host, &client, &result] {
        host.Status().SetActivity(tr("Searching..."));
        host.Status().CountAnswers();
        liveRefreshes_ = 0;
        const std::uint64_t generation = ++searchGeneration_;
        result = host.RunOperation([this, &host, &client, generation](std::stop_token stop) {
            // On the worker, which alone touches the client meanwhile: the
            // list gets copies of the table as it changes.
            const DeviceTable& table = client.Table();
            Clock& clock = client.GetClock();
            std::uint64_t shownRevision = table.Revision();
            std::optional<std::uint32_t> shownAt;
            const auto showLive = [&, this, generation] {
                const std::uint32_t now = clock.NowMs();
                if (table.Revision() == shownRevision ||
                    (shownAt && !TimeReached(now, *shownAt + kLiveListPeriodMs)))
                    return;
                shownRevision = table.Revision();
                shownAt = now;
                host.Status().SetAnswered(table.AnsweredCount());
                QMetaObject::invokeMethod(
                    this,
                    [this, generation, devices = table.Snapshot()] {
                        ShowLiveDevices(generation, devices);
                    },
                    Qt::QueuedConnection);
            };
            return client.SearchAllDevices(searchSeconds_, showLive, stop);
        });
        // Copies still on their way are of a search that has ended.
        ++searchGeneration_;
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
    if (result != DEV_OK)
        support_.Report(Operation::kSearch, result);
    else if (answered == 0)
        support_.Warn(QString::fromStdString(NoDeviceFoundMessage(client)));
    support_.RefreshDeviceList();
    const int beyond = client.Table().UnkeptCount();
    if (result == DEV_OK && beyond > 0)
        status.ShowOutcome(tr("Search done: %1 devices answered, %2 of them beyond the full list")
                               .arg(answered + beyond)
                               .arg(beyond));
    else if (result == DEV_OK)
        status.ShowOutcome(answered == 1 ? tr("Search done: 1 device answered")
                                         : tr("Search done: %1 devices answered").arg(answered));
    // Said over the list, which shows the devices kept.
    if (result == DEV_OK && client.Table().Overflowed())
        support_.Warn(QString::fromStdString(
            ListFullMessage(client.GetDeviceCount(), client.Table().UnkeptCount())));
}

void SearchCommands::Connect() {
    if (!support_.ClientReady())
        return;
    OperationHost& host = support_.Host();
    ProtocolClient& client = *support_.Client();
    TfrmIP& dialog = *support_.Dialogs().ip;
    dialog.Clear();
    if (ExecDialog(dialog) != QDialog::Accepted)
        return;
    const QString typed = dialog.Text();
    const std::string address = typed.toStdString();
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

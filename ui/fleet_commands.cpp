#include "ui/fleet_commands.h"

#include <sys/resource.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <filesystem>

#include "firmware/firmware_image.h"
#include "frontend/device_finder.h"
#include "protocol/device_table.h"
#include "protocol/ipv4.h"
#include "ui/command_support.h"
#include "ui/device_list_part.h"
#include "ui/fleet_job_dialog.h"
#include "ui/keyboard_return.h"
#include "ui/message_box.h"
#include "ui/operation_host.h"

using namespace quorvel;

namespace {

// How much a job on many devices yields to the window: its uploads may keep
// every core busy, and the window must still paint and answer.
constexpr int kFleetJobNice = 5;

// How many of the job's devices the table holds as restarting.
int RestartingCount(const DeviceTable& table, std::span<const FleetDevice> devices) {
    int count = 0;
    for (const DeviceSnapshot& listed : table.Snapshot()) {
        if (listed.hold == DeviceHold::kRestarting &&
            std::ranges::any_of(
                devices, [&listed](const FleetDevice& device) { return device.mac == listed.mac; }))
            ++count;
    }
    return count;
}

}  // namespace

FleetCommands::FleetCommands(CommandSupport& support, QObject* parent)
    : QObject(parent), support_(support) {}

void FleetCommands::UpgradeSelectedDevices() {
    QString file;
    if (!support_.ClientReady() || !support_.ChooseFirmwareFile(file))
        return;
    OperationHost& host = support_.Host();
    ProtocolClient& client = *support_.Client();
    // Read, checked and descrambled once, on the worker: every upload reads it.
    const QByteArray path = QFile::encodeName(file);
    LoadedFirmware image;
    host.Status().SetActivity(tr("Reading %1...").arg(QFileInfo(file).fileName()));
    const DevResult loaded = host.RunOperation([&image, &path](std::stop_token) {
        image = LoadFirmwareImage(std::filesystem::path(path.toStdString()));
        return image.result;
    });
    if (loaded != DEV_OK) {
        if (support_.Report(Operation::kUpgrade, loaded))
            host.Status().ShowOutcome(tr("Nothing upgraded"));
        host.CloseIfAsked();
        return;
    }
    const QString fileName = QFileInfo(file).fileName();
    FleetJob job =
        FleetJob::Upgrade(image.body, FleetReportContext{.imageName = fileName.toStdString(),
                                                         .imageSha256 = image.sha256,
                                                         .user = LocalUserName()});
    job.Take(FleetDevicesOf(client.Table(), support_.List().SelectedMacs()));
    FleetJobDialog dialog(std::move(job), client.GetClock(), support_.Window());
    dialog.SetImage(fileName, image.body.size());
    NoteListFull(dialog);
    RunFleetJob(dialog, tr("Upgrading %1 devices...").arg(dialog.Devices().size()));
    if (!dialog.HasRun() || host.CloseAsked()) {
        host.CloseIfAsked();
        return;
    }
    // The list shows the versions the upgraded devices report: those the job
    // heard take what they said; the others, restarting, are asked, and stay
    // listed, marked, when they are not back yet.
    const std::vector<Ipv4Bytes> restarting = NoteUpgradedDevices(client.Table(), dialog.Devices());
    if (!restarting.empty()) {
        host.Status().SetActivity(tr("Asking the upgraded devices for their firmware versions..."));
        host.RunOperation([&client, &restarting](std::stop_token stop) {
            return client.ConnectRestartedDevices(restarting, stop);
        });
    }
    support_.RefreshDeviceList();
    QString outcome = dialog.Summary();
    if (const int notBack = RestartingCount(client.Table(), dialog.Devices()); notBack > 0)
        outcome = tr("%1; %2 restarting, not yet verified").arg(outcome).arg(notBack);
    host.Status().ShowOutcome(outcome);
    host.CloseIfAsked();
}

void FleetCommands::RebootSelectedDevices() {
    if (!support_.ClientReady())
        return;
    OperationHost& host = support_.Host();
    ProtocolClient& client = *support_.Client();
    std::vector<FleetDevice> devices =
        FleetDevicesOf(client.Table(), support_.List().SelectedMacs());
    // Named in full up to a screenful; the dialog lists them all.
    constexpr std::size_t kNamedInQuestion = 12;
    QStringList named;
    for (const FleetDevice& device : devices) {
        if (named.size() == static_cast<qsizetype>(kNamedInQuestion)) {
            named << tr("and %1 more").arg(devices.size() - kNamedInQuestion);
            break;
        }
        named << support_.DeviceIdentity(AsSelectedDevice(device));
    }
    if (!AskToConfirm(support_.Window(),
                      tr("Reboot these %1 devices?\n\n%2")
                          .arg(devices.size())
                          .arg(named.join(QLatin1Char('\n'))),
                      tr("Reboot")))
        return;
    const bool anyPassword =
        std::ranges::any_of(devices, [](const FleetDevice& d) { return d.passwordSet; });
    FleetJob job = FleetJob::Command(
        MakeRebootAction(),
        FleetReportContext{.imageName = {}, .imageSha256 = {}, .user = LocalUserName()});
    job.Take(std::move(devices));
    FleetJobDialog dialog(std::move(job), client.GetClock(), host.MessageOwner());
    NoteListFull(dialog);
    // Confirmed already: with no password to choose, it goes at once.
    if (!anyPassword)
        QTimer::singleShot(0, &dialog, &FleetJobDialog::Start);
    RunFleetJob(dialog, tr("Rebooting %1 devices...").arg(dialog.Devices().size()));
    if (!dialog.HasRun() || host.CloseAsked()) {
        host.CloseIfAsked();
        return;
    }
    host.Status().ShowOutcome(dialog.Summary());
    // As after one reboot: the list is searched anew.
    if (std::ranges::any_of(dialog.Devices(), FleetDeviceDone))
        support_.SearchAgain();
}

void FleetCommands::NoteListFull(FleetJobDialog& dialog) const {
    const DeviceTable& table = support_.Client()->Table();
    if (table.Overflowed())
        dialog.SetListFull(table.GetDeviceCount(), table.UnkeptCount());
}

void FleetCommands::RunFleetJob(FleetJobDialog& dialog, const QString& activity) {
    OperationHost& host = support_.Host();
    ProtocolClient& client = *support_.Client();
    connect(&dialog, &FleetJobDialog::StopRequested, &host.Runner(), &OperationRunner::RequestStop);
    dialog.SetRunner(
        [&host, &client, &dialog,
         activity](const std::function<void(ProtocolClient&, const std::stop_token&)>& work) {
            host.Status().SetActivity(activity);
            host.SetFleetJobRunning(true);
            const DevResult ran = host.RunOperation([&work, &client](std::stop_token stop) {
                // The job's threads yield to the window's: on Linux a thread's
                // nice value is its own, and the threads it starts inherit it.
                ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kFleetJobNice);
                work(client, stop);
                return DEV_OK;
            });
            host.SetFleetJobRunning(false);
            // A close asked for during the job: the dialog goes once it has ended.
            if (host.CloseAsked())
                QMetaObject::invokeMethod(&dialog, &QDialog::reject, Qt::QueuedConnection);
            return ran == DEV_OK;
        },
        [this, &dialog](const FleetDevice& device) {
            const KeyboardReturn keyboard(&dialog);
            return support_.AskPassword(AsSelectedDevice(device));
        });
    host.SetMessagesOver(&dialog);
    const auto restore = qScopeGuard([&host] { host.SetMessagesOver(nullptr); });
    host.RunOperationDialog(dialog, true);
}

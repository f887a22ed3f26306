// Measures the main window: RefreshDeviceList with a full table of 1,024
// devices (the first fill, then a refresh with nothing changed), and the
// longest time the interface thread goes without handling events during a
// broadcast search that lists 1,024 simulated devices as they answer, with
// the number of live refreshes it made.
//
//   QT_QPA_PLATFORM=offscreen window_bench [--seconds S]
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableView>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/random_secret.h"
#include "simulator/running_simulator.h"
#include "ui/application_forms.h"
#include "ui/main_window.h"
#include "ui/search_dialog.h"

using namespace quorvel;

namespace {

constexpr int kDevices = DeviceTable::kCapacity;

double RefreshMs(TfrmMain& window) {
    QElapsedTimer timer;
    timer.start();
    window.RefreshDeviceList();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// One broadcast search of a fleet of kDevices by a window of its own; false
// when the fleet did not start.
bool SearchRun(const ProtocolSecret& secret, int seconds, std::uint32_t replyDelayMs,
               bool sortedFiltered) {
    SimConfig config;
    config.secret = secret;
    config.devices = GenerateDevices(kDevices);
    config.replyDelayMs = replyDelayMs;
    RunningSimulator fleet(std::move(config));
    if (!fleet.Ok()) {
        std::fprintf(stderr, "%s\n", fleet.Error().c_str());
        return false;
    }
    ClientSettings settings;
    settings.devicePort = fleet.Port();
    settings.broadcastAddress = {127, 255, 255, 255};
    ApplicationForms forms;
    TfrmMain& window = *forms.frmMain();
    window.SetClient(std::make_unique<ProtocolClient>(secret, settings));
    window.SetSearchSeconds(seconds);
    window.show();
    if (sortedFiltered) {
        window.findChild<QTableView*>(QStringLiteral("ListView1"))
            ->horizontalHeader()
            ->setSortIndicator(3, Qt::DescendingOrder);
        window.findChild<QLineEdit*>(QStringLiteral("FilterEdit"))->setText(QStringLiteral("0"));
    }

    QElapsedTimer sinceLast;
    qint64 longestGapNs = 0;
    QTimer heartbeat;
    heartbeat.setInterval(0);
    // Counted while the search dialog is up: the search itself.
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        if (!forms.frmSearch()->isVisible()) {
            sinceLast.invalidate();
            return;
        }
        if (sinceLast.isValid())
            longestGapNs = std::max(longestGapNs, sinceLast.nsecsElapsed());
        sinceLast.start();
    });
    heartbeat.start();
    QElapsedTimer total;
    total.start();
    window.Searchalldevice1Click();
    heartbeat.stop();
    std::printf(
        "search of %d s, replies %s: %d devices listed in %.1f s, %d live refreshes; "
        "longest time without handling events %.1f ms\n",
        seconds,
        replyDelayMs == 0
            ? "all at once"
            : (sortedFiltered ? "spread over 3 s, list sorted and filtered" : "spread over 3 s"),
        window.Client()->GetDeviceCount(), static_cast<double>(total.elapsed()) / 1000.0,
        window.LiveRefreshCount(), static_cast<double>(longestGapNs) / 1e6);
    return true;
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    int seconds = kSearchSeconds;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atoi(argv[i + 1]);
    }
    const ProtocolSecret secret = RandomSecret();

    // The refresh, on a table filled directly.
    {
        ApplicationForms forms;
        TfrmMain& window = *forms.frmMain();
        window.SetClient(std::make_unique<ProtocolClient>(secret));
        window.show();
        for (const DeviceConfig& device : GenerateDevices(kDevices)) {
            DeviceRecord record;
            record.MacAddress = device.mac;
            record.IpAddress = device.ip;
            record.PortCount = device.ports;
            window.Client()->Table().UpsertDevice(record, true);
        }
        const double first = RefreshMs(window);
        const double again = RefreshMs(window);
        std::printf("RefreshDeviceList, %d devices: first fill %.1f ms, unchanged %.1f ms\n",
                    kDevices, first, again);
        // Sorted by address, filtered, then every row changed at once.
        auto* list = window.findChild<QTableView*>(QStringLiteral("ListView1"));
        list->horizontalHeader()->setSortIndicator(3, Qt::DescendingOrder);
        window.findChild<QLineEdit*>(QStringLiteral("FilterEdit"))->setText(QStringLiteral("0"));
        for (const DeviceConfig& device : GenerateDevices(kDevices)) {
            DeviceRecord record;
            record.MacAddress = device.mac;
            record.IpAddress = device.ip;
            record.PortCount = device.ports + 1;
            window.Client()->Table().UpsertDevice(record, true);
        }
        const double sortedFiltered = RefreshMs(window);
        std::printf(
            "RefreshDeviceList, %d devices sorted by address and filtered, every row "
            "changed: %.1f ms (%d rows shown)\n",
            kDevices, sortedFiltered, list->model()->rowCount());
    }

    // The interface thread during a search that lists a full fleet as it
    // answers: all at once, then spread over three seconds into a list
    // sorted by address and filtered, each reply landing at its sorted place.
    const bool allAtOnce = SearchRun(secret, seconds, 0, false);
    const bool spread = SearchRun(secret, seconds, 3000, true);
    return allAtOnce && spread ? 0 : 1;
}

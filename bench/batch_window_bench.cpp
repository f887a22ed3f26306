// Measures an upgrade of many devices from the main window: a simulated
// fleet (its own process) is searched, every row selected, and one image
// uploaded to all of them from the job dialog. Reports whether every device
// was upgraded, the aggregate rate, the window process's CPU time over the
// job (the uploads and the window, not the devices), the simulator's, and
// the longest time the interface thread went without handling events.
//
//   QT_QPA_PLATFORM=offscreen batch_window_bench [--devices N] [--megabytes N] [--parallel P]
//                                                (default 64 devices, 8 MiB, 8 at once)
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "bench/bench_files.h"
#include "bench/random_secret.h"
#include "bench/sim_process.h"
#include "ui/application_forms.h"
#include "ui/dialog_seam.h"
#include "ui/fleet_job_dialog.h"
#include "ui/main_window.h"
#include "ui/message_box.h"

using namespace quorvel;

namespace {

constexpr int kUploadIdleMs = 100;

double SelfCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return CpuSeconds(usage);
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    std::size_t devices = 64;
    std::size_t megabytes = 8;
    int parallel = 8;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--devices") == 0)
            devices = static_cast<std::size_t>(std::atol(argv[i + 1]));
        else if (std::strcmp(argv[i], "--megabytes") == 0)
            megabytes = static_cast<std::size_t>(std::atol(argv[i + 1]));
        else if (std::strcmp(argv[i], "--parallel") == 0)
            parallel = std::atoi(argv[i + 1]);
    }
    if (devices < 2 || devices > 200 || megabytes < 1 || parallel < 1 || parallel > 16) {
        std::fprintf(stderr, "batch_window_bench: 2 to 200 devices, 1 to 16 at once\n");
        return 1;
    }
    const std::size_t bodySize = megabytes << 20;
    std::string pattern =
        (std::filesystem::temp_directory_path() / "batch-window-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("batch_window_bench: mkdtemp");
        return 1;
    }
    const std::filesystem::path dir = pattern;
    const std::filesystem::path image = dir / "image.hex";
    const std::filesystem::path secretFile = dir / "secret";
    const ProtocolSecret secret = RandomSecret();
    if (!WriteSecretFile(secretFile, secret) || !WriteImage(image, bodySize)) {
        std::fprintf(stderr, "batch_window_bench: cannot write to %s\n", dir.c_str());
        return 1;
    }
    int status = 1;
    {
        const SimulatorProcess sim(QUORVEL_SIM_BINARY, secretFile, devices, kUploadIdleMs);
        if (!sim.Port()) {
            std::fprintf(stderr, "batch_window_bench: the simulator did not start\n");
            std::filesystem::remove_all(dir);
            return 1;
        }
        // The devices are other machines: here they run at the lowest
        // priority, so that what is measured is the window's own share of
        // the cores rather than the simulator's.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(sim.Pid()), 19);
        ClientSettings settings;
        settings.devicePort = *sim.Port();
        settings.broadcastAddress = {127, 255, 255, 255};
        ApplicationForms forms;
        TfrmMain& window = *forms.frmMain();
        window.SetClient(std::make_unique<ProtocolClient>(secret, settings));
        window.SetSearchSeconds(2);
        window.show();
        const MessageBoxSeam messages;
        DialogSeam dialogs;
        window.Searchalldevice1Click();
        auto* list = window.findChild<QTableView*>(QStringLiteral("ListView1"));
        list->selectAll();

        QElapsedTimer sinceLast;
        qint64 longestGapNs = 0;
        // A tick every 5 ms: a gap is the time between two, so it counts those
        // 5 ms too, and the ticks cost the window nothing worth counting.
        QTimer heartbeat;
        heartbeat.setTimerType(Qt::PreciseTimer);
        heartbeat.setInterval(5);
        FleetJobDialog* running = nullptr;
        // Counted while the job runs.
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            if (running == nullptr || !running->IsRunning()) {
                sinceLast.invalidate();
                return;
            }
            if (sinceLast.isValid())
                longestGapNs = std::max(longestGapNs, sinceLast.nsecsElapsed());
            sinceLast.start();
        });
        heartbeat.start();

        double seconds = 0;
        double cpu = 0;
        double simCpu = 0;
        QString summary;
        dialogs.QueueAnswer([&](QDialog& files) {
            static_cast<QFileDialog&>(files).selectFile(QString::fromStdString(image.string()));
            files.done(QDialog::Accepted);
        });
        dialogs.QueueAnswer([&](QDialog& shown) {
            auto& dialog = static_cast<FleetJobDialog&>(shown);
            dialog.findChild<QSpinBox*>(QStringLiteral("parallelSpin"))->setValue(parallel);
            running = &dialog;
            const double cpuStart = SelfCpuSeconds();
            const double simStart = ProcessCpuSeconds(sim.Pid());
            const auto start = std::chrono::steady_clock::now();
            dialog.findChild<QPushButton*>(QStringLiteral("startButton"))->click();
            seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            cpu = SelfCpuSeconds() - cpuStart;
            simCpu = ProcessCpuSeconds(sim.Pid()) - simStart;
            summary = dialog.Summary();
            running = nullptr;
            dialog.reject();
        });
        window.mnuUpgradeClick();
        heartbeat.stop();

        const double rate = static_cast<double>(bodySize) * static_cast<double>(devices) / seconds;
        std::printf(
            "%zu devices listed, %zu MiB image, %d at once, %d cores; the simulator "
            "shares them\n",
            static_cast<std::size_t>(list->model()->rowCount()), megabytes, parallel,
            static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN)));
        std::printf(
            "%s in %.2f s: %.1f MB/s aggregate; window process CPU %.2f s, simulator "
            "CPU %.2f s; longest time without handling events %.1f ms\n",
            summary.toUtf8().constData(), seconds, rate / 1e6, cpu, simCpu,
            static_cast<double>(longestGapNs) / 1e6);
        status = summary.startsWith(QStringLiteral("%1 upgraded,").arg(devices)) ? 0 : 1;
    }
    std::filesystem::remove_all(dir);
    return status;
}

// Measures `quorvel upgrade` of one image to a simulated fleet on loopback,
// for each number of uploads at once asked for: the aggregate rate, the
// client's CPU time and its peak memory (the quorvel process alone, from
// wait4), and the simulator's CPU time over the same run. The tool runs with
// --no-search, so the figures are the uploads' own.
//
//   fleet_upgrade_bench [--megabytes N] [--devices N] [--parallel P]...
//                       (default 16 MiB, 8 devices, --parallel 1 and 2)
//
// The rate counts every device's body over the whole run of the tool: it
// takes in the image's load and check, once, and each device's completion
// pause (the simulator's --upload-idle-ms, 100 ms here).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/file_descriptor.h"
#include "bench/bench_files.h"
#include "bench/random_secret.h"
#include "bench/sim_process.h"
#include "protocol/ipv4.h"
#include "protocol/md5.h"

namespace {

using namespace quorvel;
using Seconds = std::chrono::duration<double>;

// Bytes in a MiB, used for the image size printed in the header line.
constexpr double kMiB = 1024.0 * 1024.0;
// Each simulated device's pause before it signals completion; it falls inside every run's measured
// seconds.
constexpr int kUploadIdleMs = 100;

// Figures for one tool run; ok is true only for a normal exit with status 0, and every field stays
// zero when the spawn or the wait fails.
struct Run {
    bool ok = false;
    double seconds = 0;
    double clientCpu = 0;
    double clientPeakMiB = 0;
    double simCpu = 0;
};

Run Upgrade(const SimulatorProcess& sim, const std::filesystem::path& secretFile,
            const std::filesystem::path& image, std::size_t devices, int parallel) {
    std::vector<std::string> args{"upgrade", "--no-search"};
    for (std::size_t i = 0; i < devices; ++i)
        args.push_back(FormatIpv4({127, 0, 0, static_cast<std::uint8_t>(11 + i)}));
    args.insert(args.end(),
                {image.string(), "--parallel", std::to_string(parallel), "--secret-file",
                 secretFile.string(), "--port", std::to_string(*sim.Port())});
    const FileDescriptor devNull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    Run run;
    // The simulator's CPU is sampled before the spawn and after the wait, so the difference spans
    // the whole tool run.
    const double simStart = ProcessCpuSeconds(sim.Pid());
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = Spawn(QUORVEL_BINARY, args, devNull.Get());
    // A Spawn result of 0 is taken as failure, and the run then reports not ok.
    if (pid == 0)
        return run;
    int status = 0;
    rusage usage{};
    // wait4 gives the child's own resource use rather than this process's.
    if (::wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.seconds = Seconds(std::chrono::steady_clock::now() - start).count();
    run.simCpu = ProcessCpuSeconds(sim.Pid()) - simStart;
    run.clientCpu = CpuSeconds(usage);
    // ru_maxrss is taken as KiB, so dividing by 1024 gives MiB.
    run.clientPeakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t megabytes = 16;
    std::size_t devices = 8;
    std::vector<int> parallels;
    // Options come in pairs; an unknown option is skipped together with its value, and a last
    // option with no value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--megabytes")
            megabytes = static_cast<std::size_t>(std::atol(argv[i + 1]));
        else if (option == "--devices")
            devices = static_cast<std::size_t>(std::atol(argv[i + 1]));
        else if (option == "--parallel")
            parallels.push_back(std::atoi(argv[i + 1]));
    }
    // --parallel may repeat, giving one run per value in the order given; with none, the runs use
    // 1 and 2.
    if (parallels.empty())
        parallels = {1, 2};
    if (devices < 1 || devices > 200 || megabytes < 1) {
        std::fprintf(stderr, "fleet_upgrade_bench: 1 to 200 devices of at least 1 MiB\n");
        return 1;
    }
    // Checked before the temporary folder exists, so this failure leaves nothing to remove.
    if (!Md5Available()) {
        std::fprintf(stderr, "fleet_upgrade_bench: this OpenSSL offers no MD5\n");
        return 1;
    }
    // Example: 16 MiB gives 16 << 20 = 16777216 body bytes.
    const std::size_t bodySize = megabytes << 20;

    std::string pattern =
        (std::filesystem::temp_directory_path() / "fleet-upgrade-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("fleet_upgrade_bench: mkdtemp");
        return 1;
    }
    const std::filesystem::path dir = pattern;
    const std::filesystem::path image = dir / "image.hex";
    const std::filesystem::path secretFile = dir / "secret";
    int status = 1;
    if (!WriteSecretFile(secretFile, RandomSecret()) || !WriteImage(image, bodySize)) {
        std::fprintf(stderr, "fleet_upgrade_bench: cannot write to %s\n", dir.c_str());
    } else {
        const SimulatorProcess sim(QUORVEL_SIM_BINARY, secretFile, devices, kUploadIdleMs);
        if (!sim.Port()) {
            std::fprintf(stderr, "fleet_upgrade_bench: the simulator did not start\n");
        } else {
            // The printed size includes kFirmwareOverhead, so it is a little above megabytes.
            const double imageMiB = static_cast<double>(bodySize + kFirmwareOverhead) / kMiB;
            std::printf("%zu devices, image %.1f MiB, %ld cores; the simulator shares them\n",
                        devices, imageMiB, ::sysconf(_SC_NPROCESSORS_ONLN));
            std::printf("%-9s %8s %12s %11s %12s %9s\n", "parallel", "seconds", "aggregate",
                        "client CPU", "client peak", "sim CPU");
            // A failed run sets status to 1, but the remaining parallel values still run.
            status = 0;
            for (const int parallel : parallels) {
                const Run run = Upgrade(sim, secretFile, image, devices, parallel);
                if (!run.ok) {
                    std::fprintf(stderr,
                                 "fleet_upgrade_bench: the upgrade with --parallel %d "
                                 "failed\n",
                                 parallel);
                    status = 1;
                    continue;
                }
                // Body bytes over all devices per second: 16 MiB to 8 devices in 4 s is 134217728
                // / 4 = 33554432 B/s, printed as 33.6 decimal MB/s.
                const double rate =
                    static_cast<double>(bodySize) * static_cast<double>(devices) / run.seconds;
                std::printf("%-9d %7.2fs %7.1f MB/s %10.2fs %8.1f MiB %8.2fs\n", parallel,
                            run.seconds, rate / 1e6, run.clientCpu, run.clientPeakMiB, run.simCpu);
            }
        }
    }
    // The error_code overload keeps a failed cleanup from throwing, and the status is returned
    // unchanged.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return status;
}

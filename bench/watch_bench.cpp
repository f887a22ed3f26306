// Measures what `quorvel watch` costs over time: the CPU time of the tool (its
// rusage, user and system, from wait4) against the wall time of whole
// intervals, with a fleet of simulated devices on loopback. The goal is under
// 1% of a core at a 60-s interval with 1,024 devices. Also the CPU time spent
// between searches (from /proc), which should be next to nothing: the wait
// blocks on the stop token with a deadline.
//
//   watch_bench [--devices N] [--interval S] [--intervals K]
//
// It runs for K intervals (at least 2) of S seconds, so it takes K * S seconds.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/file_descriptor.h"
#include "bench/bench_files.h"
#include "bench/random_secret.h"
#include "bench/sim_process.h"
#include "protocol/md5.h"

namespace {

using namespace quorvel;
using Seconds = std::chrono::duration<double>;

struct Figures {
    bool ok = false;
    double wall = 0;
    double cpu = 0;
    // Between the end of the first search and the start of the second.
    double waitWall = 0;
    double waitCpu = 0;
    std::size_t lines = 0;
};

Figures MeasureWatch(const SimulatorProcess& sim, const std::filesystem::path& dir,
                     const std::filesystem::path& secretFile, int interval, int intervals,
                     int searchSeconds) {
    Figures figures;
    const std::filesystem::path events = dir / "events.txt";
    const FileDescriptor out(
        ::open(events.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    const std::vector<std::string> args{"watch",
                                        "--interval",
                                        std::to_string(interval),
                                        "--seconds",
                                        std::to_string(searchSeconds),
                                        "--secret-file",
                                        secretFile.string(),
                                        "--port",
                                        std::to_string(*sim.Port()),
                                        "--broadcast",
                                        "127.255.255.255"};
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = Spawn(QUORVEL_BINARY, args, out.Get());
    if (pid == 0)
        return figures;
    // The wait between the first search and the second, with a second's
    // margin either side.
    const auto waitFrom = start + std::chrono::seconds(searchSeconds + 1);
    const auto waitTo = start + std::chrono::seconds(interval - 1);
    if (waitTo > waitFrom) {
        std::this_thread::sleep_until(waitFrom);
        const double before = ProcessCpuSeconds(pid);
        std::this_thread::sleep_until(waitTo);
        figures.waitCpu = ProcessCpuSeconds(pid) - before;
        figures.waitWall = Seconds(waitTo - waitFrom).count();
    }
    std::this_thread::sleep_until(start + std::chrono::seconds(interval) * intervals);
    ::kill(pid, SIGTERM);
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid)
        return figures;
    figures.wall = Seconds(std::chrono::steady_clock::now() - start).count();
    figures.cpu = CpuSeconds(usage);
    figures.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::ifstream lines(events);
    for (std::string line; std::getline(lines, line);)
        ++figures.lines;
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t devices = 1024;
    int interval = 60;
    int intervals = 2;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--devices")
            devices = static_cast<std::size_t>(std::atol(argv[i + 1]));
        else if (option == "--interval")
            interval = std::atoi(argv[i + 1]);
        else if (option == "--intervals")
            intervals = std::atoi(argv[i + 1]);
    }
    constexpr int kSearchSeconds = 7;
    if (devices < 1 || devices > 4096 || interval < kSearchSeconds + 3 || intervals < 2) {
        std::fprintf(stderr,
                     "watch_bench: 1 to 4096 devices, an interval of at least %d s, at least 2 "
                     "intervals\n",
                     kSearchSeconds + 3);
        return 1;
    }
    if (!Md5Available()) {
        std::fprintf(stderr, "watch_bench: this OpenSSL offers no MD5\n");
        return 1;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "watch-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("watch_bench: mkdtemp");
        return 1;
    }
    const std::filesystem::path dir = pattern;
    const std::filesystem::path secretFile = dir / "secret";
    int status = 1;
    if (!WriteSecretFile(secretFile, RandomSecret())) {
        std::fprintf(stderr, "watch_bench: cannot write to %s\n", dir.c_str());
    } else {
        const SimulatorProcess sim(QUORVEL_SIM_BINARY, secretFile, devices, 300);
        if (!sim.Port()) {
            std::fprintf(stderr, "watch_bench: the simulator did not start\n");
        } else {
            std::printf("%zu devices, a search of %d s every %d s, %d intervals\n", devices,
                        kSearchSeconds, interval, intervals);
            const Figures watch =
                MeasureWatch(sim, dir, secretFile, interval, intervals, kSearchSeconds);
            if (!watch.ok) {
                std::fprintf(stderr, "watch_bench: the watch did not end with status 0\n");
            } else {
                status = 0;
                std::printf("quorvel watch: CPU %.3f s over %.1f s: %.3f%% of a core; %zu lines\n",
                            watch.cpu, watch.wall, 100.0 * watch.cpu / watch.wall, watch.lines);
                if (watch.waitWall > 0)
                    std::printf("  between searches: CPU %.3f s over %.1f s: %.4f%% of a core\n",
                                watch.waitCpu, watch.waitWall,
                                100.0 * watch.waitCpu / watch.waitWall);
                if (watch.lines < devices)
                    std::printf("  (fewer lines than devices: not every device was heard)\n");
            }
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return status;
}

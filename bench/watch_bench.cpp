// Measures what `quorvel watch` and `quorvel exporter` cost over time: the
// CPU time of the tool (its rusage, user and system, from wait4) against the
// wall time of whole intervals, with a fleet of simulated devices on
// loopback; the exporter is scraped for /metrics every 15 s meanwhile, as
// Prometheus would. The goal is under 1% of a core at a 60-s interval with
// 1,024 devices. Also the CPU time spent between searches (from /proc),
// which should be next to nothing: the wait blocks with a deadline.
//
//   watch_bench [--devices N] [--interval S] [--intervals K] [--scrape S]
//
// Each tool runs for K intervals (at least 2) of S seconds, one after the
// other, so it takes 2 * K * S seconds.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stop_token>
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
using SteadyTime = std::chrono::steady_clock::time_point;

constexpr int kSearchSeconds = 7;

struct Figures {
    bool ok = false;
    double wall = 0;
    double cpu = 0;
    // Between the end of the first search and the start of the second.
    double waitWall = 0;
    double waitCpu = 0;
    std::size_t lines = 0;
    // The exporter's scrapes that were answered, and the last one's bytes.
    int scrapes = 0;
    std::size_t scrapeBytes = 0;
};

// GET /metrics from the loopback port, as a scrape does: the bytes of the
// answer, 0 when nothing answered within 5 s.
std::size_t Scrape(std::uint16_t port) {
    const FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const timeval timeout{5, 0};
    ::setsockopt(socket.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return 0;
    const std::string request =
        "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::send(socket.Get(), request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size()))
        return 0;
    std::size_t total = 0;
    std::vector<char> buffer(65536);
    for (ssize_t got; (got = ::recv(socket.Get(), buffer.data(), buffer.size(), 0)) > 0;)
        total += static_cast<std::size_t>(got);
    return total;
}

// The port of "Serving metrics at http://127.0.0.1:PORT/metrics" in the
// exporter's log, once it is there (10 s at most); 0 when it never is.
std::uint16_t ServingPort(const std::filesystem::path& log) {
    const std::string marker = "Serving metrics at http://127.0.0.1:";
    for (int tries = 0; tries < 1000; ++tries) {
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with(marker))
                return static_cast<std::uint16_t>(std::atoi(line.c_str() + marker.size()));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

// Scrapes every period from start on until stopped, counting the answers.
void ScrapeEvery(std::uint16_t port, std::chrono::seconds period, SteadyTime start,
                 Figures& figures, const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    for (SteadyTime next = start;; next += period) {
        wake.wait_until(lock, stop, next, [] { return false; });
        if (stop.stop_requested())
            return;
        if (const std::size_t bytes = Scrape(port); bytes > 0) {
            ++figures.scrapes;
            figures.scrapeBytes = bytes;
        }
    }
}

// Runs `quorvel watch`, or `quorvel exporter` scraped every scrape seconds,
// for whole intervals, then ends it with SIGTERM.
Figures Measure(bool exporter, const SimulatorProcess& sim, const std::filesystem::path& dir,
                const std::filesystem::path& secretFile, int interval, int intervals, int scrape) {
    Figures figures;
    const std::filesystem::path events = dir / "events.txt";
    const std::filesystem::path log = dir / "log.txt";
    const FileDescriptor out(
        ::open(events.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    const FileDescriptor err(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    std::vector<std::string> args{
        exporter ? "exporter" : "watch", "--interval",    std::to_string(interval), "--seconds",
        std::to_string(kSearchSeconds),  "--secret-file", secretFile.string(),      "--port",
        std::to_string(*sim.Port()),     "--broadcast",   "127.255.255.255"};
    if (exporter)
        args.insert(args.end(), {"--listen", "127.0.0.1:0"});
    const SteadyTime start = std::chrono::steady_clock::now();
    const pid_t pid = Spawn(QUORVEL_BINARY, args, out.Get(), err.Get());
    if (pid == 0)
        return figures;
    std::jthread scraping;
    if (exporter) {
        if (const std::uint16_t port = ServingPort(log); port != 0)
            scraping = std::jthread([&, port](const std::stop_token& stop) {
                ScrapeEvery(port, std::chrono::seconds(scrape), start, figures, stop);
            });
    }
    // The wait between the first search and the second, with a second's
    // margin either side.
    const SteadyTime waitFrom = start + std::chrono::seconds(kSearchSeconds + 1);
    const SteadyTime waitTo = start + std::chrono::seconds(interval - 1);
    if (waitTo > waitFrom) {
        std::this_thread::sleep_until(waitFrom);
        const double before = ProcessCpuSeconds(pid);
        std::this_thread::sleep_until(waitTo);
        figures.waitCpu = ProcessCpuSeconds(pid) - before;
        figures.waitWall = Seconds(waitTo - waitFrom).count();
    }
    std::this_thread::sleep_until(start + std::chrono::seconds(interval) * intervals);
    if (scraping.joinable()) {
        scraping.request_stop();
        scraping.join();
    }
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
    int scrape = 15;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--devices")
            devices = static_cast<std::size_t>(std::atol(argv[i + 1]));
        else if (option == "--interval")
            interval = std::atoi(argv[i + 1]);
        else if (option == "--intervals")
            intervals = std::atoi(argv[i + 1]);
        else if (option == "--scrape")
            scrape = std::atoi(argv[i + 1]);
    }
    if (devices < 1 || devices > 4096 || interval < kSearchSeconds + 3 || intervals < 2 ||
        scrape < 1) {
        std::fprintf(stderr,
                     "watch_bench: 1 to 4096 devices, an interval of at least %d s, at least 2 "
                     "intervals, a scrape period of at least 1 s\n",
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
            status = 0;
            for (const bool exporter : {false, true}) {
                const char* name = exporter ? "quorvel exporter" : "quorvel watch";
                const Figures run =
                    Measure(exporter, sim, dir, secretFile, interval, intervals, scrape);
                if (!run.ok) {
                    std::fprintf(stderr, "watch_bench: %s did not end with status 0\n", name);
                    status = 1;
                    continue;
                }
                std::printf("%s: CPU %.3f s over %.1f s: %.3f%% of a core", name, run.cpu, run.wall,
                            100.0 * run.cpu / run.wall);
                if (exporter)
                    std::printf("; %d scrapes, every %d s, of %zu bytes\n", run.scrapes, scrape,
                                run.scrapeBytes);
                else
                    std::printf("; %zu lines\n", run.lines);
                if (run.waitWall > 0)
                    std::printf("  between searches: CPU %.3f s over %.1f s: %.4f%% of a core\n",
                                run.waitCpu, run.waitWall, 100.0 * run.waitCpu / run.waitWall);
            }
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return status;
}

// Measures `quorvel upgrade --all` of a simulated fleet larger than the
// device list on loopback: how long the whole job takes and how many devices
// it reaches, with the search in rounds (the default) and with one search
// (--rounds 1), where the devices beyond the list are reported LIST_FULL.
//
//   large_fleet_bench [--devices N] [--kilobytes K] [--parallel P] [--seconds S]
//                     (default 2000 devices, 64 KiB, 16 at once, searches of 3 s)
//
// The simulator spreads each search's replies over a second, so the
// client's receive queue holds them whatever the host's limits; each device
// pauses 100 ms before it signals completion.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "base/file_descriptor.h"
#include "bench/bench_files.h"
#include "bench/random_secret.h"
#include "bench/sim_process.h"
#include "protocol/md5.h"

namespace {

using namespace quorvel;
using Seconds = std::chrono::duration<double>;

// Each device's pause before it signals completion, passed to the simulator.
constexpr int kUploadIdleMs = 100;
// Passed as --reply-delay-ms: the window over which the simulator spreads each search's replies.
constexpr int kReplySpreadMs = 1000;

// Figures for one tool run; ran is true only on a normal exit, and the report fields stay zero
// when the JSON is not an array.
struct Run {
    bool ran = false;
    int exitStatus = -1;
    double seconds = 0;
    std::size_t reported = 0;  // entries of the JSON report
    std::size_t distinct = 0;  // distinct MAC addresses among them
    // Count of entries per result text; an entry with no result counts under "?".
    std::map<std::string, std::size_t> results;
    std::size_t confirmed = 0;
    std::vector<std::string> notices;  // the tool's lines on stderr about the full list
};

// Runs one upgrade --all, with stdout going to report.json and stderr to stderr.txt in dir; both
// files are truncated on open, so each run overwrites the previous run's files.
Run Upgrade(const SimulatorProcess& sim, const std::filesystem::path& dir,
            const std::filesystem::path& secretFile, const std::filesystem::path& image,
            int parallel, int seconds, int rounds) {
    const std::filesystem::path reportFile = dir / "report.json";
    const std::filesystem::path errFile = dir / "stderr.txt";
    std::vector<std::string> args{"upgrade",       "--all",
                                  image.string(),  "--json",
                                  "--parallel",    std::to_string(parallel),
                                  "--seconds",     std::to_string(seconds),
                                  "--rounds",      std::to_string(rounds),
                                  "--secret-file", secretFile.string(),
                                  "--port",        std::to_string(*sim.Port()),
                                  "--broadcast",   "127.255.255.255"};
    Run run;
    const FileDescriptor out(
        ::open(reportFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    // The clock starts before the spawn and stops after waitpid, so the time includes the tool's
    // start-up and all of its searches.
    const auto start = std::chrono::steady_clock::now();
    const FileDescriptor err(
        ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    const pid_t pid = Spawn(QUORVEL_BINARY, args, out.Get(), err.Get());
    // A Spawn result of 0 leaves ran false, and main then reports the run as giving no report.
    if (pid == 0)
        return run;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return run;
    run.seconds = Seconds(std::chrono::steady_clock::now() - start).count();
    run.ran = WIFEXITED(status);
    // A nonzero exit still has its stderr and its report read below.
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream errText(errFile);
    // Only stderr lines starting with "More devices answered" are kept, to be printed under the
    // run's row.
    for (std::string line; std::getline(errText, line);) {
        if (line.starts_with("More devices answered"))
            run.notices.push_back(line);
    }
    std::ifstream in(reportFile);
    // With exceptions off, bad or empty JSON yields a discarded value, which is not an array, so
    // the run returns with reported left at 0.
    const auto report = nlohmann::json::parse(in, nullptr, false);
    if (!report.is_array())
        return run;
    std::set<std::string> macs;
    for (const auto& entry : report) {
        ++run.results[entry.value("result", std::string("?"))];
        if (entry.value("confirmed", false))
            ++run.confirmed;
        // Only string MACs are collected, and the set drops repeats, so distinct falls below
        // reported when a MAC appears twice.
        if (entry.contains("mac") && entry["mac"].is_string())
            macs.insert(entry["mac"].get<std::string>());
    }
    run.reported = report.size();
    run.distinct = macs.size();
    return run;
}

// Joins the result counts in the map's sorted key order: {LIST_FULL: 3, OK: 5} gives "LIST_FULL 3,
// OK 5".
std::string Results(const Run& run) {
    std::string text;
    for (const auto& [name, count] : run.results)
        text += (text.empty() ? "" : ", ") + name + " " + std::to_string(count);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t devices = 2000;
    std::size_t kilobytes = 64;
    int parallel = 16;
    int seconds = 3;
    // Options are read in pairs of option and value; an unknown option is skipped together with
    // its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--devices")
            devices = static_cast<std::size_t>(std::atol(argv[i + 1]));
        else if (option == "--kilobytes")
            kilobytes = static_cast<std::size_t>(std::atol(argv[i + 1]));
        else if (option == "--parallel")
            parallel = std::atoi(argv[i + 1]);
        else if (option == "--seconds")
            seconds = std::atoi(argv[i + 1]);
    }
    // More than 4096 devices or searches shorter than 2 s are refused before anything is written.
    if (devices < 1 || devices > 4096 || kilobytes < 1 || parallel < 1 || parallel > 64 ||
        seconds < 2) {
        std::fprintf(stderr,
                     "large_fleet_bench: 1 to 4096 devices, at least 1 KiB, "
                     "1 to 64 at once, searches of at least 2 s\n");
        return 1;
    }
    // Checked before the temporary folder is made, so this exit leaves nothing behind.
    if (!Md5Available()) {
        std::fprintf(stderr, "large_fleet_bench: this OpenSSL offers no MD5\n");
        return 1;
    }
    std::string pattern =
        (std::filesystem::temp_directory_path() / "large-fleet-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("large_fleet_bench: mkdtemp");
        return 1;
    }
    const std::filesystem::path dir = pattern;
    const std::filesystem::path image = dir / "image.hex";
    const std::filesystem::path secretFile = dir / "secret";
    int status = 1;
    // The body is kilobytes << 10 bytes, so 64 gives 65536.
    if (!WriteSecretFile(secretFile, RandomSecret()) || !WriteImage(image, kilobytes << 10)) {
        std::fprintf(stderr, "large_fleet_bench: cannot write to %s\n", dir.c_str());
    } else {
        // The simulator is given the same loopback broadcast address as the tool and spreads each
        // search's replies over kReplySpreadMs.
        const SimulatorProcess sim(
            QUORVEL_SIM_BINARY, secretFile, devices, kUploadIdleMs,
            {"--broadcast", "127.255.255.255", "--reply-delay-ms", std::to_string(kReplySpreadMs)});
        if (!sim.Port()) {
            std::fprintf(stderr, "large_fleet_bench: the simulator did not start\n");
        } else {
            std::printf(
                "%zu devices, body %zu KiB, %d at once, searches of %d s, %ld cores; "
                "the simulator shares them\n",
                devices, kilobytes, parallel, seconds, ::sysconf(_SC_NPROCESSORS_ONLN));
            std::printf("%-8s %8s %5s %9s %9s  %s\n", "rounds", "seconds", "exit", "reported",
                        "confirmed", "results");
            status = 0;
            // Runs with 64 rounds first, then with a single search; one simulator process serves
            // both runs.
            for (const int rounds : {64, 1}) {
                const Run run = Upgrade(sim, dir, secretFile, image, parallel, seconds, rounds);
                // A run with no report sets status to 1, and the other run still goes ahead.
                if (!run.ran || run.reported == 0) {
                    std::fprintf(stderr,
                                 "large_fleet_bench: the upgrade with --rounds %d gave "
                                 "no report\n",
                                 rounds);
                    status = 1;
                    continue;
                }
                std::printf("%-8d %7.2fs %5d %9zu %9zu  %s\n", rounds, run.seconds, run.exitStatus,
                            run.reported, run.confirmed, Results(run).c_str());
                for (const std::string& notice : run.notices)
                    std::printf("         stderr: %s\n", notice.c_str());
                // With rounds every device is reached, once.
                if (rounds > 1 &&
                    (run.exitStatus != 0 || run.distinct != devices || run.confirmed != devices))
                    status = 1;
            }
        }
    }
    // Cleanup errors are ignored so they cannot change the status.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return status;
}

// Measures a verified rollout in waves, as `quorvel upgrade --all
// --expect-version V --waves 1,10%,100%` runs it, to a simulated fleet on
// loopback whose devices restart for a while after taking the image and come
// back running V. This process is the client (the fleet job itself, with the
// tool's defaults); the simulator runs in a process of its own.
//
//   rollout_bench [--devices N] [--kilobytes K] [--parallel P] [--restart-ms MS]
//                 [--waves LIST] [--delay-ms MS]
//                 (default 256 devices, 64 KiB, 16 at once, 5000 ms, 1,10%,100%,
//                 devices that answer at once)
//
// --delay-ms makes every device answer that late (a busy device, a routed
// link); a device back from its restart is then heard that much later at
// the soonest, which the sum below counts.
//
// It prints, for each wave, how long its uploads took (from the wave's first
// upload to its last one's end), how long it then waited for its devices to
// come back, and the client's CPU time (user and system, getrusage) over that
// wait; then the whole rollout's time against the sum of the waves' upload
// and restart times, and the client's CPU over every wait as a share of one
// core. The search that finds the fleet comes before and is not counted.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "bench/bench_files.h"
#include "bench/random_secret.h"
#include "bench/sim_process.h"
#include "frontend/fleet_job.h"
#include "protocol/md5.h"

namespace {

using namespace quorvel;
using Steady = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr int kUploadIdleMs = 100;
constexpr const char* kVersionAfter = "9.9.9";

double OwnCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return CpuSeconds(usage);
}

// One wave as the events tell it.
struct Wave {
    std::size_t devices = 0;
    std::size_t uploadsEnded = 0;
    std::size_t ended = 0;
    Steady::time_point firstStart = Steady::time_point::max();
    Steady::time_point uploadsEnd{};
    Steady::time_point end{};
    double cpuAtUploadsEnd = 0;
    double cpuAtEnd = 0;

    double UploadSeconds() const { return Seconds(uploadsEnd - firstStart).count(); }
    double WaitSeconds() const { return Seconds(end - uploadsEnd).count(); }
    double WaitCpu() const { return cpuAtEnd - cpuAtUploadsEnd; }
};

}  // namespace

int main(int argc, char** argv) {
    std::size_t devices = 256;
    std::size_t kilobytes = 64;
    std::size_t parallel = 16;
    int restartMs = 5000;
    std::string wavesText = "1,10%,100%";
    int delayMs = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--devices")
            devices = static_cast<std::size_t>(std::atol(argv[i + 1]));
        else if (option == "--kilobytes")
            kilobytes = static_cast<std::size_t>(std::atol(argv[i + 1]));
        else if (option == "--parallel")
            parallel = static_cast<std::size_t>(std::atol(argv[i + 1]));
        else if (option == "--restart-ms")
            restartMs = std::atoi(argv[i + 1]);
        else if (option == "--waves")
            wavesText = argv[i + 1];
        else if (option == "--delay-ms")
            delayMs = std::atoi(argv[i + 1]);
    }
    const auto waveShares = ParseFleetWaves(wavesText);
    if (devices < 1 || devices > 1000 || kilobytes < 1 || parallel < 1 || parallel > 64 ||
        restartMs < 0 || restartMs > 60000 || !waveShares || delayMs < 0 || delayMs > 5000) {
        std::fprintf(stderr,
                     "rollout_bench: 1 to 1000 devices, at least 1 KiB, 1 to 64 at once, "
                     "restarts of 0 to 60000 ms, waves such as 1,10%%,100%%, "
                     "delays of 0 to 5000 ms\n");
        return 1;
    }
    if (!Md5Available()) {
        std::fprintf(stderr, "rollout_bench: this OpenSSL offers no MD5\n");
        return 1;
    }
    std::string pattern =
        (std::filesystem::temp_directory_path() / "rollout-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("rollout_bench: mkdtemp");
        return 1;
    }
    const std::filesystem::path dir = pattern;
    const std::filesystem::path secretFile = dir / "secret";
    const ProtocolSecret secret = RandomSecret();
    const bool written = WriteSecretFile(secretFile, secret);
    std::error_code ignored;
    if (!written) {
        std::fprintf(stderr, "rollout_bench: cannot write to %s\n", dir.c_str());
        std::filesystem::remove_all(dir, ignored);
        return 1;
    }
    const SimulatorProcess sim(
        QUORVEL_SIM_BINARY, secretFile, devices, kUploadIdleMs,
        {"--broadcast", "127.255.255.255", "--restart-after-upload-ms", std::to_string(restartMs),
         "--firmware-after-upload", kVersionAfter, "--delay-ms", std::to_string(delayMs)});
    std::filesystem::remove_all(dir, ignored);
    if (!sim.Port()) {
        std::fprintf(stderr, "rollout_bench: the simulator did not start\n");
        return 1;
    }

    ProtocolClient client(secret,
                          {.devicePort = *sim.Port(), .broadcastAddress = {127, 255, 255, 255}});
    std::vector<std::uint8_t> body(kilobytes << 10);
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
    FleetJob job = FleetJob::Upgrade(body, {});
    FleetNames everyDevice;
    everyDevice.all = true;
    everyDevice.seconds = 2 + (delayMs + 999) / 1000;
    if (job.Find(client, everyDevice) != DEV_OK || job.Devices().size() != devices) {
        std::fprintf(stderr, "rollout_bench: the search found %zu of %zu devices\n",
                     job.Devices().size(), devices);
        return 1;
    }
    if (!job.AssignPasswords({}).empty()) {
        std::fprintf(stderr, "rollout_bench: the simulated devices have passwords\n");
        return 1;
    }
    FleetRollout rollout;
    rollout.expectVersion = kVersionAfter;
    rollout.verifySeconds = restartMs / 1000 + 60;
    rollout.waves = *waveShares;
    job.SetRollout(rollout);

    std::vector<Wave> waves;
    std::size_t begin = 0;
    for (const std::size_t end : FleetWaveEnds(*waveShares, devices)) {
        waves.push_back(Wave{.devices = end - begin});
        begin = end;
    }
    std::mutex mutex;
    const auto waveOf = [&](std::size_t device) -> Wave* {
        const int wave = job.Devices()[device].wave;
        return wave > 0 ? &waves[static_cast<std::size_t>(wave - 1)] : nullptr;
    };
    // A device's upload ends when it is awaited, or when it ends without
    // taking the image.
    const auto uploadEnded = [&](Wave& wave) {
        if (++wave.uploadsEnded == wave.devices) {
            wave.uploadsEnd = Steady::now();
            wave.cpuAtUploadsEnd = OwnCpuSeconds();
        }
    };
    FleetEvents events;
    events.started = [&](std::size_t i) {
        const std::lock_guard lock(mutex);
        if (Wave* wave = waveOf(i))
            wave->firstStart = std::min(wave->firstStart, Steady::now());
    };
    events.verifying = [&](std::size_t i) {
        const std::lock_guard lock(mutex);
        if (Wave* wave = waveOf(i))
            uploadEnded(*wave);
    };
    events.ended = [&](std::size_t i) {
        const std::lock_guard lock(mutex);
        Wave* wave = waveOf(i);
        if (wave == nullptr)
            return;
        if (job.Devices()[i].verify == FleetVerify::kNone)
            uploadEnded(*wave);
        if (++wave->ended == wave->devices) {
            wave->end = Steady::now();
            wave->cpuAtEnd = OwnCpuSeconds();
        }
    };

    std::printf(
        "%zu devices restarting for %d ms, answering %d ms late, body %zu KiB, %zu at once, "
        "waves %s, %ld cores; the simulator shares them\n",
        devices, restartMs, delayMs, kilobytes, parallel, wavesText.c_str(),
        ::sysconf(_SC_NPROCESSORS_ONLN));
    const auto start = Steady::now();
    job.Run(client, parallel, events);
    const double total = Seconds(Steady::now() - start).count();

    std::printf("%-5s %7s %8s %8s %9s %10s\n", "wave", "devices", "uploads", "waited", "past back",
                "client CPU");
    double ideal = 0;
    double waited = 0;
    double waitCpu = 0;
    for (std::size_t k = 0; k < waves.size(); ++k) {
        const Wave& wave = waves[k];
        const double restart = (restartMs + delayMs) / 1000.0;
        ideal += wave.UploadSeconds() + restart;
        waited += wave.WaitSeconds();
        waitCpu += wave.WaitCpu();
        std::printf("%-5zu %7zu %7.2fs %7.2fs %8.2fs %9.3fs\n", k + 1, wave.devices,
                    wave.UploadSeconds(), wave.WaitSeconds(), wave.WaitSeconds() - restart,
                    wave.WaitCpu());
    }
    const FleetCounts counts = job.Counts();
    std::printf(
        "rollout %.2fs, the waves' uploads and restarts%s %.2fs: %+.1f%% (goal: within 10%%)\n",
        total, delayMs > 0 ? " (with the answers' delay)" : "", ideal, (total / ideal - 1) * 100);
    std::printf("client CPU while waiting: %.3fs over %.2fs, %.2f%% of a core (goal: under 2%%)\n",
                waitCpu, waited, waited > 0 ? waitCpu / waited * 100 : 0.0);
    std::printf("%s\n", job.Summary().c_str());
    return counts.done == devices ? 0 : 1;
}

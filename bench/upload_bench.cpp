// Measures a firmware upload of a large image to the simulator on loopback,
// and in the same run the rate at which this machine computes the upload's
// keystream alone. The simulator runs as its own process, so the peak memory
// printed is the client's alone.
//
//   upload_bench [--megabytes N]     (default 64)
//
// The upload rate is taken over the body's middle (1% to 98% reported), the
// part that streams; the figure for the whole call, which also reads, checks
// and descrambles the file and waits for the device, follows it.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_files.h"
#include "bench/random_secret.h"
#include "firmware/firmware_image.h"
#include "firmware/upgrade_firmware.h"
#include "firmware/upload_keystream.h"
#include "protocol/datagram.h"
#include "protocol/protocol_client.h"
#include "support/child_process.h"

namespace {

using namespace quorvel;
using Seconds = std::chrono::duration<double>;
using Time = std::chrono::steady_clock::time_point;

constexpr const char* kDeviceIp = "127.0.0.11";
constexpr double kMiB = 1024.0 * 1024.0;

Time Now() {
    return std::chrono::steady_clock::now();
}

// The simulator as a child process whose stdout tells its port; its stderr
// stays this program's, and SIGTERM ends it.
class SimChild {
public:
    explicit SimChild(const std::vector<std::string>& args)
        : child_(QUORVEL_SIM_BINARY, args, Setup()) {}

    // The port from "quorvel-sim: listening on ADDR:PORT with N devices".
    std::optional<std::uint16_t> Port() {
        const auto line = child_.ReadLine(std::chrono::seconds(10));
        if (!line)
            return std::nullopt;
        const auto colon = line->rfind(':', line->find(" with "));
        if (colon == std::string::npos)
            return std::nullopt;
        return static_cast<std::uint16_t>(std::atoi(line->c_str() + colon + 1));
    }

private:
    static test::ChildSetup Setup() {
        test::ChildSetup setup;
        setup.captureErr = false;
        setup.endSignal = SIGTERM;
        return setup;
    }

    test::ChildProcess child_;
};

double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double KeystreamRate(const ProtocolSecret& secret, std::size_t bytes) {
    // One chain over the whole length, applied through a 1 MiB window so
    // that measuring it adds no memory of note.
    std::vector<std::uint8_t> window(1 << 20);
    std::array<std::uint8_t, kChallengeHalf> c2{};
    c2.fill(0x5A);
    UploadKeystream keystream(c2, secret);
    const Time start = Now();
    for (std::size_t done = 0; done < bytes; done += window.size())
        keystream.Apply(std::span(window).first(std::min(window.size(), bytes - done)));
    return static_cast<double>(bytes) / Seconds(Now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t megabytes = 64;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--megabytes")
            megabytes = static_cast<std::size_t>(std::atol(argv[i + 1]));
    }
    if (!Md5Available()) {
        std::fprintf(stderr, "upload_bench: this OpenSSL offers no MD5\n");
        return 1;
    }
    const std::size_t bodySize = megabytes << 20;

    std::string pattern = (std::filesystem::temp_directory_path() / "upload-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("upload_bench: mkdtemp");
        return 1;
    }
    const std::filesystem::path dir = pattern;
    const std::filesystem::path image = dir / "image.hex";
    const std::filesystem::path secretFile = dir / "secret";
    const ProtocolSecret secret = RandomSecret();
    int status = 1;
    if (!WriteSecretFile(secretFile, secret) || !WriteImage(image, bodySize)) {
        std::fprintf(stderr, "upload_bench: cannot write to %s\n", dir.c_str());
    } else {
        SimChild sim({"--secret-file", secretFile.string(), "--listen", kDeviceIp, "--port", "0",
                      "--devices", "1", "--quiet", "--upload-idle-ms", "100"});
        const auto port = sim.Port();
        if (!port) {
            std::fprintf(stderr, "upload_bench: the simulator did not start\n");
        } else {
            ProtocolClient client(secret, {.devicePort = *port});
            std::optional<Time> from, to;
            const Time start = Now();
            const double cpuStart = CpuSeconds();
            const DevResult result =
                UpgradeFirmware(client, kDeviceIp, image, "", [&](int percent) {
                    if (percent >= 1 && !from)
                        from = Now();
                    if (percent >= 98 && !to)
                        to = Now();
                });
            const double whole = Seconds(Now() - start).count();
            const double cpu = CpuSeconds() - cpuStart;
            if (result != DEV_OK || !from || !to) {
                std::fprintf(stderr, "upload_bench: the upload failed: %s\n",
                             DevResultName(result));
            } else {
                const double body = static_cast<double>(bodySize);
                const double uploadRate = 0.97 * body / Seconds(*to - *from).count();
                const double keystreamRate = KeystreamRate(secret, bodySize);
                rusage usage{};
                ::getrusage(RUSAGE_SELF, &usage);
                const double peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
                const double imageMiB = static_cast<double>(bodySize + kFirmwareOverhead) / kMiB;
                std::printf("image                %.1f MiB\n", imageMiB);
                std::printf("upload rate          %.1f MB/s (body from 1%% to 98%%)\n",
                            uploadRate / 1e6);
                std::printf(
                    "whole UpgradeFirmware %.2f s (%.1f MB/s: read, check, descramble, "
                    "upload, completion)\n",
                    whole, body / whole / 1e6);
                std::printf("client CPU           %.2f s of the %.2f s call\n", cpu, whole);
                std::printf("keystream alone      %.1f MB/s\n", keystreamRate / 1e6);
                std::printf("ratio                %.2f (goal >= 0.5)\n",
                            uploadRate / keystreamRate);
                std::printf("client peak memory   %.1f MiB (limit %.1f MiB: image + 16 MiB)\n",
                            peakMiB, imageMiB + 16.0);
                status = 0;
            }
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return status;
}

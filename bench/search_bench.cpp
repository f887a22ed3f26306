// Measures a broadcast search on loopback: how many of a burst of simulated
// devices end up in the table, and how much CPU the client's thread spends,
// both with the fleet answering and with nobody answering.
//
//   search_bench [--devices N] [--seconds S] [--queue-bytes B]
//
// --queue-bytes asks for the receive queue the way an unprivileged process
// must (capped by net.core.rmem_max, then doubled by the kernel), to see what
// a stock machine keeps of the burst.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/random_secret.h"
#include "protocol/md5.h"
#include "protocol/protocol_client.h"
#include "protocol/udp_socket.h"
#include "simulator/running_simulator.h"

namespace {

using namespace quorvel;

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double WallSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct SearchFigures {
    int devices = 0;
    double wall = 0;
    double cpu = 0;
    long idleCalls = 0;
    int queueBytes = 0;
};

SearchFigures TimedSearch(const ProtocolSecret& secret, std::uint16_t port, int seconds,
                          int queueBytes) {
    SearchFigures figures;
    ProtocolClient client(secret, {.devicePort = port, .broadcastAddress = {127, 255, 255, 255}},
                          SteadyClock::Instance(), [&]() -> std::unique_ptr<DatagramSocket> {
                              auto socket = UdpSocket::Open();
                              if (socket && queueBytes > 0)
                                  socket->RequestReceiveBuffer(queueBytes);
                              if (socket)
                                  figures.queueBytes = socket->ReceiveBufferBytes();
                              return socket;
                          });
    client.OpenProtocolSocket();
    const double wallStart = WallSeconds();
    const double cpuStart = ThreadCpuSeconds();
    // An idle callback as a window passes one: it forces the wait to wake often.
    client.SearchAllDevices(seconds, [&] { ++figures.idleCalls; });
    figures.cpu = ThreadCpuSeconds() - cpuStart;
    figures.wall = WallSeconds() - wallStart;
    figures.devices = client.GetDeviceCount();
    return figures;
}

void Print(const char* what, const SearchFigures& f) {
    std::printf(
        "%-28s devices stored %4d  wall %.2f s  client CPU %.3f s (%.2f%% of wall)  "
        "idle calls %ld  receive queue %d bytes\n",
        what, f.devices, f.wall, f.cpu, 100.0 * f.cpu / f.wall, f.idleCalls, f.queueBytes);
}

}  // namespace

int main(int argc, char** argv) {
    int devices = 1024;
    int seconds = 7;
    int queueBytes = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (option == "--devices")
            devices = value;
        else if (option == "--seconds")
            seconds = value;
        else if (option == "--queue-bytes")
            queueBytes = value;
    }
    if (!Md5Available()) {
        std::fprintf(stderr, "search_bench: this OpenSSL offers no MD5\n");
        return 1;
    }
    const ProtocolSecret secret = RandomSecret();

    SimConfig config;
    config.secret = secret;
    config.devices = GenerateDevices(static_cast<std::size_t>(devices));
    RunningSimulator fleet(std::move(config));
    if (!fleet.Ok()) {
        std::fprintf(stderr, "search_bench: %s\n", fleet.Error().c_str());
        return 1;
    }
    Print((std::to_string(devices) + " devices answering").c_str(),
          TimedSearch(secret, fleet.Port(), seconds, queueBytes));
    const std::uint16_t port = fleet.Port();
    fleet.Stop();
    Print("nobody answering", TimedSearch(secret, port, seconds, queueBytes));
    return 0;
}

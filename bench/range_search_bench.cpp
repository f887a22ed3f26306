// Measures a search of the /22 127.0.0.0/22 by unicast on loopback: every one
// of its 1,022 host addresses asked, paced, with simulated devices at some of
// them. Prints the time it took, the requests sent (counted at the client's
// socket) and received (counted by the simulator), the busiest second and
// tenth of a second, the devices found and the client's CPU.
//
//   range_search_bench [--rate N] [--devices N] [--prefix P]
//
// --rate: requests per second (default: the client's, 250); --devices: how
// many simulated devices answer in the range (default 64, spread evenly);
// --prefix: the range's prefix length, 16 to 30 (default 22). The simulator
// takes an address ending in .255 for a broadcast, so in a /22 every device
// also answers the requests to x.x.0.255, x.x.1.255 and x.x.2.255: four
// replies a device.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "bench/random_secret.h"
#include "frontend/address_range.h"
#include "protocol/md5.h"
#include "protocol/protocol_client.h"
#include "protocol/udp_socket.h"
#include "simulator/running_simulator.h"

namespace {

using namespace quorvel;
using BenchClock = std::chrono::steady_clock;

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The client's socket, counting each request as it leaves.
class CountingSocket final : public DatagramSocket {
public:
    explicit CountingSocket(std::unique_ptr<DatagramSocket> socket) : socket_(std::move(socket)) {}

    std::error_code SendTo(std::span<const std::uint8_t> datagram, const Endpoint& to) override {
        sendTimes.push_back(BenchClock::now());
        return socket_->SendTo(datagram, to);
    }
    std::error_code SendVia(std::span<const std::uint8_t> datagram, const Endpoint& to,
                            unsigned interfaceIndex, const Ipv4Bytes& source) override {
        sendTimes.push_back(BenchClock::now());
        return socket_->SendVia(datagram, to, interfaceIndex, source);
    }
    void SizeReceiveQueueFor(std::size_t interfaces) override {
        socket_->SizeReceiveQueueFor(interfaces);
    }
    bool WaitReadable(std::uint32_t timeoutMs) override { return socket_->WaitReadable(timeoutMs); }
    std::optional<DatagramArrival> Receive(std::span<std::uint8_t> buffer) override {
        return socket_->Receive(buffer);
    }

    std::vector<BenchClock::time_point> sendTimes;

private:
    std::unique_ptr<DatagramSocket> socket_;
};

// The most requests sent within any span of this length.
std::size_t Busiest(const std::vector<BenchClock::time_point>& times, BenchClock::duration span) {
    std::size_t most = 0;
    std::size_t first = 0;
    for (std::size_t last = 0; last < times.size(); ++last) {
        while (times[last] - times[first] >= span)
            ++first;
        most = std::max(most, last - first + 1);
    }
    return most;
}

}  // namespace

int main(int argc, char** argv) {
    int rate = kAddressRequestsPerSecond;
    int devices = 64;
    int prefix = 22;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (option == "--rate")
            rate = value;
        else if (option == "--devices")
            devices = value;
        else if (option == "--prefix")
            prefix = value;
    }
    if (!Md5Available()) {
        std::fprintf(stderr, "range_search_bench: this OpenSSL offers no MD5\n");
        return 1;
    }
    std::string refusal;
    const std::string rangeText = "127.0.0.0/" + std::to_string(prefix);
    const auto range = ParseAddressRange(rangeText, refusal);
    if (!range || prefix > 30) {
        std::fprintf(stderr, "range_search_bench: %s\n",
                     refusal.empty() ? "give a prefix from 16 to 30" : refusal.c_str());
        return 64;
    }
    std::vector<Ipv4Bytes> hosts;
    range->AppendHosts(hosts);
    devices = std::clamp(devices, 0, static_cast<int>(hosts.size()));

    const ProtocolSecret secret = RandomSecret();
    SimConfig config;
    config.secret = secret;
    config.devices = GenerateDevices(static_cast<std::size_t>(devices));
    // Spread evenly over the range, none at an address ending in .255.
    for (int i = 0; i < devices; ++i) {
        auto at = static_cast<std::size_t>(i) * hosts.size() / static_cast<std::size_t>(devices);
        while (hosts[at][3] == 255)
            ++at;
        config.devices[static_cast<std::size_t>(i)].ip = hosts[at];
    }
    RunningSimulator fleet(std::move(config));
    if (!fleet.Ok()) {
        std::fprintf(stderr, "range_search_bench: %s\n", fleet.Error().c_str());
        return 1;
    }

    CountingSocket* counting = nullptr;
    ProtocolClient client(secret, {.devicePort = fleet.Port()}, SteadyClock::Instance(),
                          [&]() -> std::unique_ptr<DatagramSocket> {
                              auto socket = UdpSocket::Open();
                              if (!socket)
                                  return nullptr;
                              auto made = std::make_unique<CountingSocket>(std::move(socket));
                              counting = made.get();
                              return made;
                          });
    if (!client.OpenProtocolSocket()) {
        std::fprintf(stderr, "range_search_bench: %s\n", client.LastSocketError().c_str());
        return 1;
    }
    AddressSearchProgress progress;
    const auto start = BenchClock::now();
    const double cpuStart = ThreadCpuSeconds();
    const DevResult result = client.SearchAddresses(hosts, rate, progress);
    const double cpu = ThreadCpuSeconds() - cpuStart;
    const std::chrono::duration<double> wall = BenchClock::now() - start;
    const auto& sent = counting->sendTimes;
    const std::chrono::duration<double> sending =
        sent.size() > 1 ? sent.back() - sent.front() : BenchClock::duration{};
    const SimulatorStats stats = fleet.Get().Stats();

    std::printf("%s: %zu addresses at %d requests/s, %d devices in the range\n", rangeText.c_str(),
                hosts.size(), rate, devices);
    std::printf("  result %s, wall %.2f s (requests %.2f s + %.1f s grace)\n",
                result == DEV_OK ? "DEV_OK" : "failed", wall.count(), sending.count(),
                kAddressSearchGraceMs / 1000.0);
    std::printf("  requests sent %zu (unsent %zu), received by the simulator %llu, replies %llu\n",
                sent.size(), progress.unsent,
                static_cast<unsigned long long>(stats.datagramsReceived),
                static_cast<unsigned long long>(stats.repliesSent));
    std::printf("  measured rate %.1f requests/s; busiest second %zu, busiest 100 ms %zu\n",
                sending.count() > 0 ? static_cast<double>(sent.size() - 1) / sending.count() : 0.0,
                Busiest(sent, std::chrono::seconds(1)),
                Busiest(sent, std::chrono::milliseconds(100)));
    std::printf("  devices found %d of %d; client CPU %.3f s (%.2f%% of wall)\n",
                client.GetDeviceCount(), devices, cpu, 100.0 * cpu / wall.count());
    return result == DEV_OK && client.GetDeviceCount() == devices ? 0 : 1;
}

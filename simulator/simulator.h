#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <queue>
#include <span>
#include <string>
#include <vector>

#include "base/file_descriptor.h"
#include "simulator/poll_set.h"
#include "simulator/sim_config.h"
#include "simulator/udp_endpoint.h"
#include "simulator/upload_service.h"
#include "simulator/virtual_device.h"

namespace quorvel {

struct SimulatorStats {
    std::uint64_t datagramsReceived = 0;
    std::uint64_t datagramsDropped = 0;  // malformed, unknown type or bad digest
    std::uint64_t requestsAnswered = 0;  // at least one device replied or will
    std::uint64_t repliesSent = 0;
    std::uint64_t repliesDropped = 0;  // refused by the system or left behind by a stop
};

// A fleet of simulated devices behind one UDP socket, and a TCP listener at
// the same port for firmware uploads. Start binds, Run serves on the calling
// thread until Stop; each upload connection has a worker thread of its own.
class Simulator {
public:
    using LogSink = std::function<void(const std::string& line)>;

    explicit Simulator(SimConfig config);
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Called on the Run thread, one line per request answered (and, when
    // verbose, per datagram dropped). Set before Run.
    void SetLogSink(LogSink sink, bool verbose = false);

    // Checks the configuration and binds the sockets (UDP and TCP take the
    // same port number): the bound port, or nothing with error saying why.
    std::optional<std::uint16_t> Start(std::string* error = nullptr);

    // Serves requests until Stop; returns at once when Start did not succeed.
    void Run();

    // Makes Run return. Safe from any thread and from a signal handler; a Stop
    // before Run makes Run return at once.
    void Stop();

    std::uint16_t Port() const { return port_; }
    std::size_t DeviceCount() const { return devices_.size(); }
    SimulatorStats Stats() const;
    // What the login and the commands have done to device index so far; safe
    // from any thread. Nothing for an index outside the fleet.
    std::optional<DeviceStatus> DeviceStatusOf(std::size_t index) const;
    // Firmware uploads: the bodies received and their counts.
    const UploadService& Uploads() const { return uploads_; }

private:
    using Clock = std::chrono::steady_clock;

    struct PendingReply {
        Clock::time_point due;
        std::vector<std::uint8_t> bytes;
        Endpoint to;
        Ipv4Bytes from;  // the answering device's address
        friend bool operator>(const PendingReply& a, const PendingReply& b) {
            return a.due > b.due;
        }
    };

    void OnWake();
    void OnDatagramsReady();
    void HandleDatagram(std::span<const std::uint8_t> datagram, const ReceivedDatagram& meta);
    void HandleSearch(std::span<const std::uint8_t> datagram, const ReceivedDatagram& meta);
    void HandleCommand(std::span<const std::uint8_t> datagram, const ReceivedDatagram& meta);
    void Drop(const ReceivedDatagram& meta, const char* why);
    std::vector<std::size_t> ConcernedDevices(const Ipv4Bytes& destination, bool everyDevice) const;
    int MillisecondsToNextReply() const;
    void SendDueReplies();
    // Sends on the socket, counting what left and what was dropped.
    void Send(std::span<const OutgoingDatagram> datagrams);
    void Log(const std::string& line) const;

    SimConfig config_;
    std::vector<VirtualDevice> devices_;
    std::optional<UdpEndpoint> endpoint_;
    FileDescriptor wake_;
    PollSet pollSet_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopRequested_{false};
    LogSink log_;
    bool verbose_ = false;
    std::priority_queue<PendingReply, std::vector<PendingReply>, std::greater<>> pending_;

    std::atomic<std::uint64_t> datagramsReceived_{0};
    std::atomic<std::uint64_t> datagramsDropped_{0};
    std::atomic<std::uint64_t> requestsAnswered_{0};
    std::atomic<std::uint64_t> repliesSent_{0};
    std::atomic<std::uint64_t> repliesDropped_{0};

    mutable std::mutex logMutex_;  // upload workers log from their own threads
    // Declared last: its workers use the members above until it is gone.
    UploadService uploads_{config_, devices_};
};

}  // namespace quorvel

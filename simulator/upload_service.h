#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/file_descriptor.h"
#include "protocol/ipv4.h"
#include "simulator/sim_config.h"
#include "simulator/virtual_device.h"

namespace quorvel {

struct UploadStats {
    std::uint64_t connections = 0;      // accepted, refused ones included
    std::uint64_t answersAccepted = 0;  // right password proofs
    std::uint64_t answersRefused = 0;   // wrong ones
    std::uint64_t bodiesStored = 0;
};

// Connections one device serves at once; more to it are reset as a busy
// device would.
inline constexpr std::size_t kMaxUploadsPerDevice = 2;
// Uploads the whole fleet serves at once (one worker thread each), as many as
// the tool runs at most: past it connections are reset, with a warning in the
// log.
inline constexpr std::size_t kMaxUploadWorkers = 1024;
// Devices that get listeners of their own when some device refuses uploads;
// beyond this a refusing device resets connections instead.
inline constexpr std::size_t kMaxUploadListeners = 64;

// The firmware upload side of the simulator: TCP listeners at the port of the
// search socket and one worker thread per connection. A connection reaches the
// device whose address it was made to; one to an address no device holds is
// refused (reset at once, or refused by the system where each device has a
// listener of its own). A body received goes to the upload folder if there is
// one, and stays in memory only for those who ask
// (SimConfig::keepBodiesInMemory); a body that cannot be kept fails the
// transfer. Accept runs on the simulator's thread; the accessors are safe from
// any.
class UploadService {
public:
    using LogSink = std::function<void(const std::string& line)>;

    // A device that takes a whole body is told so, when the configuration
    // gives the firmware it then runs.
    UploadService(const SimConfig& config, std::vector<VirtualDevice>& devices);
    ~UploadService();
    UploadService(const UploadService&) = delete;
    UploadService& operator=(const UploadService&) = delete;

    void SetLogSink(LogSink sink) { log_ = std::move(sink); }

    // Listens at listen:port. With a wildcard address every device shares one
    // listener, unless some device refuses uploads: then each other device
    // gets its own, so connections to a refusing one, or to an address no
    // device holds, are refused by the system. False with error when a
    // listener cannot be had.
    bool Open(const Ipv4Bytes& listen, std::uint16_t port, std::string* error = nullptr);
    void Close();
    std::vector<int> Listeners() const;

    // Takes the connections waiting at listener and starts their workers.
    void Accept(int listener);

    // Makes every worker end within a poll slice. Signal-safe.
    void RequestStop() { stopping_.store(true); }
    // Stops and waits for every worker.
    void Shutdown();

    // The plain body of the last upload a device completed; always empty
    // unless the configuration keeps bodies in memory.
    std::optional<std::vector<std::uint8_t>> LastBody(std::size_t deviceIndex) const;
    UploadStats Stats() const;

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
        std::size_t device = 0;
    };

    // The first device at this address, if any holds it.
    std::optional<std::size_t> DeviceAt(const Ipv4Bytes& local) const;
    std::size_t WorkersOf(std::size_t deviceIndex) const;
    // Takes one connection, at a spare descriptor's cost when none is left.
    FileDescriptor AcceptOne(int listener);
    void Serve(FileDescriptor connection, std::size_t deviceIndex);
    // Keeps the body where the configuration says; trace gets the text the
    // log gives it. False when the body could not be kept.
    bool Store(std::size_t deviceIndex, std::vector<std::uint8_t>&& received, std::string& trace);
    void ReapFinished();
    void Log(const std::string& line);

    const SimConfig& config_;
    std::vector<VirtualDevice>& devices_;
    std::vector<FileDescriptor> listeners_;
    // Held open so that a connection can still be taken, and reset, when the
    // process has no descriptor left.
    FileDescriptor spare_;
    std::vector<Worker> workers_;  // touched by the simulator's thread only
    std::atomic<bool> stopping_{false};
    LogSink log_;
    std::mutex logMutex_;

    mutable std::mutex storeMutex_;
    std::map<std::size_t, std::vector<std::uint8_t>> lastBodies_;

    std::atomic<std::uint64_t> connections_{0};
    std::atomic<std::uint64_t> answersAccepted_{0};
    std::atomic<std::uint64_t> answersRefused_{0};
    std::atomic<std::uint64_t> bodiesStored_{0};
};

// Writes body to dir/<MAC text>.bin through a temporary file and a rename,
// so a reader never sees half a file. False with error on failure.
bool WriteUploadFile(const std::filesystem::path& dir, const MacBytes& mac,
                     std::span<const std::uint8_t> body, std::string* error = nullptr);

}  // namespace quorvel

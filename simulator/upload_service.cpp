#include "simulator/upload_service.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "base/atomic_file.h"
#include "protocol/device_table.h"
#include "protocol/md5.h"
#include "simulator/tcp_listener.h"
#include "simulator/upload_receiver.h"

namespace quorvel {
namespace {

// Connections taken per wake-up, so a flood cannot hold off the search.
constexpr int kAcceptsPerWake = 16;

constexpr Ipv4Bytes kAnyAddress{0, 0, 0, 0};

std::string HexText(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

}  // namespace

UploadService::UploadService(const SimConfig& config, std::vector<VirtualDevice>& devices)
    : config_(config), devices_(devices) {}

UploadService::~UploadService() {
    Shutdown();
}

bool UploadService::Open(const Ipv4Bytes& listen, std::uint16_t port, std::string* error) {
    Close();
    std::vector<Ipv4Bytes> addresses;
    bool freeBind = false;
    auto refuses = [this](const Ipv4Bytes& address) {
        const auto device = DeviceAt(address);
        return !device || devices_[*device].Faults().refuseUpload;
    };
    const bool anyRefuses = std::any_of(devices_.begin(), devices_.end(), [](const auto& device) {
        return device.Faults().refuseUpload;
    });
    if (!anyRefuses) {
        addresses.push_back(listen);
    } else if (listen != kAnyAddress) {
        if (!refuses(listen))
            addresses.push_back(listen);
    } else {
        for (const auto& device : devices_) {
            std::vector<Ipv4Bytes> reached;
            if (!refuses(device.Address()))
                reached.push_back(device.Address());
            // A device that moves after an upload is reached there too.
            if (device.Faults().movedAfterUpload && !device.Faults().refuseUpload)
                reached.push_back(MovedAfterUploadAddress(device.Config().ip));
            for (const Ipv4Bytes& address : reached) {
                if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
                    addresses.push_back(address);
            }
        }
        freeBind = true;
        if (addresses.size() > kMaxUploadListeners) {
            // Too many to listen one by one: the shared listener resets instead.
            addresses.assign(1, listen);
            freeBind = false;
        }
    }
    for (const auto& address : addresses) {
        auto listener = OpenTcpListener(address, port, freeBind, error);
        if (!listener) {
            Close();
            return false;
        }
        listeners_.push_back(std::move(*listener));
    }
    spare_ = FileDescriptor(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    return true;
}

void UploadService::Close() {
    listeners_.clear();
    spare_.Reset();
}

std::vector<int> UploadService::Listeners() const {
    std::vector<int> fds;
    for (const auto& listener : listeners_)
        fds.push_back(listener.Get());
    return fds;
}

namespace {

// What a device that took a body does next, when it restarts; else empty.
std::string RestartAfterUploadText(const VirtualDevice& device) {
    const DeviceFaults& faults = device.Faults();
    if (faults.neverBackAfterUpload)
        return "restarts after the upload and never answers again";
    if (faults.restartAfterUploadMs == 0 && !faults.fallbackAfterUpload && !faults.movedAfterUpload)
        return {};
    std::string text = "restarts after the upload: silent for " +
                       std::to_string(faults.restartAfterUploadMs) + " ms";
    if (faults.fallbackAfterUpload)
        text += ", then back with the version it had";
    if (faults.movedAfterUpload)
        text += ", then at " + FormatIpv4(MovedAfterUploadAddress(device.Config().ip));
    return text;
}

}  // namespace

std::optional<std::size_t> UploadService::DeviceAt(const Ipv4Bytes& local) const {
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        if (devices_[i].Address() == local)
            return i;
    }
    return std::nullopt;
}

FileDescriptor UploadService::AcceptOne(int listener) {
    FileDescriptor connection(::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (connection.IsValid() || (errno != EMFILE && errno != ENFILE) || !spare_.IsValid())
        return connection;
    // Left waiting, the connection would wake the simulator again at once:
    // the spare descriptor makes room to take it and reset it.
    const int reason = errno;
    spare_.Reset();
    FileDescriptor refused(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (refused.IsValid()) {
        ++connections_;
        const auto local = LocalAddressOf(refused.Get());
        Log("warning: upload to " + (local ? FormatIpv4(*local) : std::string("?")) +
            ": no file descriptor left for it (" + std::strerror(reason) +
            "; ulimit -n sets how many), reset");
        ResetConnection(refused);
    }
    spare_ = FileDescriptor(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    return {};
}

void UploadService::Accept(int listener) {
    ReapFinished();
    const std::size_t atOnce =
        config_.uploadsAtOnce != 0 ? config_.uploadsAtOnce : kMaxUploadWorkers;
    for (int i = 0; i < kAcceptsPerWake && !stopping_.load(); ++i) {
        FileDescriptor connection = AcceptOne(listener);
        if (!connection.IsValid())
            return;  // none left, the client gave up meanwhile, or no descriptor for it
        ++connections_;
        const auto local = LocalAddressOf(connection.Get());
        const auto device = local ? DeviceAt(*local) : std::nullopt;
        if (!device) {
            Log("upload to " + (local ? FormatIpv4(*local) : std::string("?")) +
                ": no device holds this address, reset");
            ResetConnection(connection);
            continue;
        }
        if (!devices_[*device].TakesUpload(std::chrono::steady_clock::now())) {
            Log("upload to " + FormatIpv4(*local) + ": the device is restarting, reset");
            ResetConnection(connection);
            continue;
        }
        if (WorkersOf(*device) >= kMaxUploadsPerDevice) {
            Log("upload to " + FormatIpv4(*local) + ": the device is busy with " +
                std::to_string(kMaxUploadsPerDevice) + " uploads, reset");
            ResetConnection(connection);
            continue;
        }
        if (workers_.size() >= atOnce) {
            Log("warning: upload to " + FormatIpv4(*local) + ": the fleet serves " +
                std::to_string(atOnce) + " uploads at once already, reset");
            ResetConnection(connection);
            continue;
        }
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto shared = std::make_shared<FileDescriptor>(std::move(connection));
        try {
            workers_.push_back(Worker{std::thread([this, index = *device, done, shared] {
                                          Serve(std::move(*shared), index);
                                          done->store(true);
                                      }),
                                      done, *device});
        } catch (const std::system_error& e) {
            Log("warning: upload to " + FormatIpv4(*local) + ": no thread to serve it (" +
                e.what() + "), reset");
            ResetConnection(*shared);
        }
    }
}

void UploadService::Serve(FileDescriptor connection, std::size_t deviceIndex) {
    const VirtualDevice& device = devices_[deviceIndex];
    // A device that restarts after the body may be reached elsewhere by the end.
    const Ipv4Bytes dialled = device.Address();
    // Counted as it happens, so that a watcher sees a body under way.
    const UploadSession session{*config_.secret,
                                device.Config().password,
                                device.Faults(),
                                config_.uploadIdleMs,
                                stopping_,
                                [this] { ++answersAccepted_; },
                                [this] { ++answersRefused_; }};
    std::string stored;
    bool taken = false;
    const UploadOutcome outcome =
        ServeUpload(std::move(connection), session, [&](std::vector<std::uint8_t>&& body) {
            taken = Store(deviceIndex, std::move(body), stored);
            return taken;
        });
    Log("upload to " + FormatIpv4(dialled) + " (" + MacToText(device.Config().mac) +
        "): " + UploadEndName(outcome.end) + ", " + std::to_string(outcome.bodyBytes) +
        " body bytes" + stored + ": " + outcome.detail);
    if (const std::string restart = RestartAfterUploadText(device); taken && !restart.empty())
        Log(FormatIpv4(dialled) + " (" + MacToText(device.Config().mac) + ") " + restart);
}

std::size_t UploadService::WorkersOf(std::size_t deviceIndex) const {
    return static_cast<std::size_t>(
        std::count_if(workers_.begin(), workers_.end(), [deviceIndex](const Worker& worker) {
            return worker.device == deviceIndex && !worker.done->load();
        }));
}

bool UploadService::Store(std::size_t deviceIndex, std::vector<std::uint8_t>&& received,
                          std::string& trace) {
    // A fleet of large bodies must not pile up in memory: once kept on disk,
    // or not at all, the bytes go here and only this trace of them remains.
    std::vector<std::uint8_t> body = std::move(received);
    trace = " (MD5 " + HexText(ComputeMd5({body})) + ")";
    if (!config_.uploadDir.empty()) {
        std::string error;
        if (!WriteUploadFile(config_.uploadDir, devices_[deviceIndex].Config().mac, body, &error)) {
            // Not kept, not taken: the device stays on the firmware it runs.
            trace += " not kept (" + error + ")";
            return false;
        }
    }
    if (config_.keepBodiesInMemory) {
        const std::lock_guard lock(storeMutex_);
        lastBodies_[deviceIndex] = std::move(body);
    }
    devices_[deviceIndex].TakeFirmware(config_.firmwareAfterUpload,
                                       std::chrono::steady_clock::now());
    ++bodiesStored_;
    return true;
}

void UploadService::ReapFinished() {
    std::erase_if(workers_, [](Worker& worker) {
        if (!worker.done->load())
            return false;
        worker.thread.join();
        return true;
    });
}

void UploadService::Shutdown() {
    RequestStop();
    for (auto& worker : workers_) {
        if (worker.thread.joinable())
            worker.thread.join();
    }
    workers_.clear();
}

std::optional<std::vector<std::uint8_t>> UploadService::LastBody(std::size_t deviceIndex) const {
    const std::lock_guard lock(storeMutex_);
    const auto found = lastBodies_.find(deviceIndex);
    if (found == lastBodies_.end())
        return std::nullopt;
    return found->second;
}

UploadStats UploadService::Stats() const {
    UploadStats stats;
    stats.connections = connections_.load();
    stats.answersAccepted = answersAccepted_.load();
    stats.answersRefused = answersRefused_.load();
    stats.bodiesStored = bodiesStored_.load();
    return stats;
}

void UploadService::Log(const std::string& line) {
    if (!log_)
        return;
    const std::lock_guard lock(logMutex_);
    log_(line);
}

bool WriteUploadFile(const std::filesystem::path& dir, const MacBytes& mac,
                     std::span<const std::uint8_t> body, std::string* error) {
    // The name comes from the device's own MAC, never from anything received.
    std::string reason;
    if (WriteFileAtomically(dir / (MacToText(mac) + ".bin"), body, reason, 0600))
        return true;
    if (error != nullptr)
        *error = std::move(reason);
    return false;
}

}  // namespace quorvel

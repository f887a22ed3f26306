#include "simulator/simulator.h"

#include <openssl/rand.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "protocol/device_table.h"
#include "protocol/md5.h"
#include "simulator/command_responder.h"
#include "simulator/latin1_text.h"
#include "simulator/request_scope.h"
#include "simulator/search_responder.h"

namespace quorvel {
namespace {

// Twice the largest datagram the protocol knows, so an oversized one is seen
// as such rather than cut to a plausible length.
constexpr std::size_t kReceiveBufferBytes = 2048;
// Datagrams served per wake-up, so a flood cannot hold off Stop.
constexpr int kDatagramsPerWake = 256;
// Run waits this long at most, even with nothing to do.
constexpr int kIdleWaitMs = 60000;
// Delayed replies held at once; beyond it, more are dropped as a busy device would.
constexpr std::size_t kMaxPendingReplies = 65536;
// Addresses named in one log line.
constexpr std::size_t kLoggedAddresses = 4;
// Tries at a port the system chooses that TCP also has free.
constexpr int kPortAttempts = 16;

std::string FormatEndpoint(const Endpoint& endpoint) {
    return FormatIpv4(endpoint.address) + ":" + std::to_string(endpoint.port);
}

std::vector<ReplyKeys> DrawReplyKeys(std::size_t count) {
    std::vector<ReplyKeys> keys(count);
    auto* bytes = reinterpret_cast<unsigned char*>(keys.data());
    const std::size_t size = count * sizeof(ReplyKeys);
    if (size == 0 || RAND_bytes(bytes, static_cast<int>(size)) == 1)
        return keys;
    // OpenSSL's generator failed: fall back on the system's, one nonce at a time.
    for (auto& key : keys) {
        for (std::size_t part = 0; part < key.size(); part += kNonceSize) {
            const Nonce nonce = MakeNonce();
            std::copy(nonce.begin(), nonce.end(), key.begin() + static_cast<long>(part));
        }
    }
    return keys;
}

}  // namespace

Simulator::Simulator(SimConfig config) : config_(std::move(config)) {
    devices_.reserve(config_.devices.size());
    for (const auto& device : config_.devices)
        devices_.emplace_back(device);
    wake_ = FileDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
}

void Simulator::SetLogSink(LogSink sink, bool verbose) {
    log_ = std::move(sink);
    verbose_ = verbose;
}

std::optional<std::uint16_t> Simulator::Start(std::string* error) {
    auto fail = [error](std::string message) -> std::optional<std::uint16_t> {
        if (error != nullptr)
            *error = std::move(message);
        return std::nullopt;
    };
    if (endpoint_)
        return fail("the simulator is already started");
    if (auto why = ValidateSimConfig(config_); !why.empty())
        return fail(why);
    if (!Md5Available())
        return fail("this OpenSSL offers no MD5, which every message of the protocol needs");
    if (!wake_.IsValid())
        return fail(std::string("cannot create the stop event: ") + std::strerror(errno));
    const auto begun = Clock::now();
    for (VirtualDevice& device : devices_)
        device.Begin(begun);

    std::string socketError;
    for (int attempt = 1;; ++attempt) {
        endpoint_ = UdpEndpoint::Open(config_.listen, config_.port, &socketError);
        if (!endpoint_)
            return fail(socketError);
        port_ = endpoint_->LocalPort();
        // Uploads come over TCP to the same port number.
        if (uploads_.Open(config_.listen, port_, &socketError))
            break;
        endpoint_.reset();
        if (config_.port != 0 || attempt == kPortAttempts)
            return fail(socketError);
    }
    uploads_.SetLogSink([this](const std::string& line) { Log(line); });

    pollSet_.Watch(wake_.Get(), POLLIN, [this](short) { OnWake(); });
    pollSet_.Watch(endpoint_->Descriptor(), POLLIN, [this](short) { OnDatagramsReady(); });
    for (const int listener : uploads_.Listeners())
        pollSet_.Watch(listener, POLLIN, [this, listener](short) { uploads_.Accept(listener); });
    return port_;
}

void Simulator::Run() {
    if (!endpoint_)
        return;
    while (!stopRequested_.load()) {
        if (!pollSet_.WaitAndDispatch(MillisecondsToNextReply())) {
            Log(std::string("stopped: waiting for requests failed: ") + std::strerror(errno));
            break;
        }
        SendDueReplies();
    }
    uploads_.Shutdown();
}

void Simulator::Stop() {
    // Only a lock-free store and write(2): both are safe in a signal handler.
    stopRequested_.store(true);
    uploads_.RequestStop();
    if (wake_.IsValid()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_.Get(), &one, sizeof one);
    }
}

std::optional<DeviceStatus> Simulator::DeviceStatusOf(std::size_t index) const {
    if (index >= devices_.size())
        return std::nullopt;
    return devices_[index].Status(Clock::now());
}

SimulatorStats Simulator::Stats() const {
    SimulatorStats stats;
    stats.datagramsReceived = datagramsReceived_.load();
    stats.datagramsDropped = datagramsDropped_.load();
    stats.requestsAnswered = requestsAnswered_.load();
    stats.repliesSent = repliesSent_.load();
    stats.repliesDropped = repliesDropped_.load();
    return stats;
}

void Simulator::OnWake() {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(wake_.Get(), &count, sizeof count);
}

void Simulator::OnDatagramsReady() {
    std::array<std::uint8_t, kReceiveBufferBytes> buffer{};
    for (int i = 0; i < kDatagramsPerWake && !stopRequested_.load(); ++i) {
        auto received = endpoint_->Receive(buffer);
        if (!received)
            return;
        ++datagramsReceived_;
        const std::size_t length = std::min(received->length, buffer.size());
        HandleDatagram(std::span<const std::uint8_t>(buffer.data(), length), *received);
    }
}

// Each request type has its handler; a type the devices do not serve is
// dropped as any unknown datagram is.
void Simulator::HandleDatagram(std::span<const std::uint8_t> datagram,
                               const ReceivedDatagram& meta) {
    if (meta.length > datagram.size() || datagram.size() < kHeaderSize) {
        Drop(meta, "not a message of the protocol");
        return;
    }
    switch (datagram[1]) {
        case REQ_SEARCH:
            HandleSearch(datagram, meta);
            return;
        case REQ_LOGIN:
        case REQ_SET_IP:
        case REQ_REBOOT:
        case REQ_KILL_PORTS:
            HandleCommand(datagram, meta);
            return;
        default:
            Drop(meta, "a message type the devices do not serve");
            return;
    }
}

void Simulator::HandleSearch(std::span<const std::uint8_t> datagram, const ReceivedDatagram& meta) {
    const auto request = DecodeSearchRequest(datagram, *config_.secret);
    if (!request) {
        Drop(meta, "a search request of the wrong length or digest");
        return;
    }
    const bool everyDevice =
        ConcernsEveryDevice(meta.destination, request->broadcastFlag, config_.broadcast);
    std::vector<std::size_t> answering = ConcernedDevices(meta.destination, everyDevice);
    const auto now = Clock::now();
    // Silent, restarting and losing devices ignore it.
    std::erase_if(answering, [this, now](std::size_t i) { return !devices_[i].TakesRequest(now); });

    const std::vector<ReplyKeys> keys = DrawReplyKeys(answering.size());
    std::vector<std::vector<std::uint8_t>> replies;
    replies.reserve(answering.size());
    std::vector<OutgoingDatagram> burst;
    burst.reserve(answering.size());
    for (std::size_t k = 0; k < answering.size(); ++k) {
        VirtualDevice& device = devices_[answering[k]];
        device.ApplyTakenFirmware();
        auto reply = BuildSearchReply(device.RecordWire(), request->nonce, keys[k], device.Faults(),
                                      *config_.secret);
        // Spread over the configured time, the last reply at its end.
        const std::uint64_t spreadMs =
            config_.replyDelayMs == 0 ? 0 : config_.replyDelayMs * (k + 1) / answering.size();
        const std::uint64_t delayMs = spreadMs + device.Faults().delayMs;
        if (delayMs == 0) {
            replies.push_back(std::move(reply));
            burst.push_back(OutgoingDatagram{replies.back(), meta.source, device.Address()});
        } else if (pending_.size() < kMaxPendingReplies) {
            pending_.push(PendingReply{now + std::chrono::milliseconds(delayMs), std::move(reply),
                                       meta.source, device.Address()});
        }
    }
    Send(burst);
    if (!answering.empty())
        ++requestsAnswered_;

    if (!answering.empty() || verbose_) {
        std::string line = "search from " + FormatEndpoint(meta.source) + " to " +
                           FormatIpv4(meta.destination) + (everyDevice ? " (every device)" : "") +
                           ": ";
        if (answering.empty()) {
            line += "no device answers";
        } else {
            line += std::to_string(answering.size()) +
                    (answering.size() == 1 ? " device answers (" : " devices answer (");
            for (std::size_t k = 0; k < std::min(answering.size(), kLoggedAddresses); ++k)
                line += (k == 0 ? "" : ", ") + FormatIpv4(devices_[answering[k]].Address());
            line += answering.size() > kLoggedAddresses ? ", ...)" : ")";
        }
        Log(line);
    }
}

void Simulator::HandleCommand(std::span<const std::uint8_t> datagram,
                              const ReceivedDatagram& meta) {
    const auto now = Clock::now();
    ServedRequest served =
        ServeCommandRequest(datagram, meta.destination, devices_, now,
                            std::chrono::milliseconds(config_.rebootMs), *config_.secret);
    if (!served.wellFormed) {
        Drop(meta, "a login or command request of the wrong length or digest");
        return;
    }
    std::vector<OutgoingDatagram> burst;
    for (DeviceAnswer& answer : served.answers) {
        const std::uint32_t delayMs = devices_[answer.device].Faults().delayMs;
        // From where the device answers now: a change of address moves it.
        const Ipv4Bytes from = devices_[answer.device].Address();
        for (std::size_t k = 0; k < answer.datagrams.size(); ++k) {
            if (delayMs == 0) {
                burst.push_back(OutgoingDatagram{answer.datagrams[k], meta.source, from});
            } else if (pending_.size() < kMaxPendingReplies) {
                // A microsecond apart, so that stray copies still lead.
                const auto due =
                    now + std::chrono::milliseconds(delayMs) + std::chrono::microseconds(k);
                pending_.push(PendingReply{due, std::move(answer.datagrams[k]), meta.source, from});
            }
        }
    }
    Send(burst);

    const std::string line = std::string(served.kind) + " from " + FormatEndpoint(meta.source) +
                             " to " + FormatIpv4(meta.destination) + ": ";
    if (served.answers.empty()) {
        if (verbose_)
            Log(line + "no device answers");
        return;
    }
    ++requestsAnswered_;
    for (const DeviceAnswer& answer : served.answers) {
        const VirtualDevice& device = devices_[answer.device];
        Log(line + Latin1ForDisplay(device.Config().name) + " (" + MacToText(device.Config().mac) +
            ") " + answer.what);
    }
}

void Simulator::Drop(const ReceivedDatagram& meta, const char* why) {
    ++datagramsDropped_;
    if (verbose_)
        Log("dropped " + std::to_string(meta.length) + " bytes from " +
            FormatEndpoint(meta.source) + " to " + FormatIpv4(meta.destination) + ": " + why);
}

std::vector<std::size_t> Simulator::ConcernedDevices(const Ipv4Bytes& destination,
                                                     bool everyDevice) const {
    std::vector<std::size_t> concerned;
    concerned.reserve(everyDevice ? devices_.size() : 1);
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        if (everyDevice || devices_[i].Address() == destination)
            concerned.push_back(i);
    }
    return concerned;
}

int Simulator::MillisecondsToNextReply() const {
    if (pending_.empty())
        return kIdleWaitMs;
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(pending_.top().due - Clock::now());
    return static_cast<int>(
        std::clamp<std::chrono::milliseconds::rep>(wait.count(), 0, kIdleWaitMs));
}

void Simulator::SendDueReplies() {
    const auto now = Clock::now();
    while (!pending_.empty() && pending_.top().due <= now && !stopRequested_.load()) {
        const PendingReply& reply = pending_.top();
        const OutgoingDatagram datagram{reply.bytes, reply.to, reply.from};
        Send(std::span(&datagram, 1));
        pending_.pop();
    }
}

void Simulator::Send(std::span<const OutgoingDatagram> datagrams) {
    const SendOutcome outcome = endpoint_->SendAll(datagrams, &stopRequested_);
    repliesSent_ += outcome.sent;
    repliesDropped_ += outcome.dropped;
    for (const Ipv4Bytes& source : outcome.foreignSources)
        Log("replies from " + FormatIpv4(source) +
            " leave from the address the system picks: this host does not hold " +
            FormatIpv4(source));
    if (outcome.dropped != 0 && !stopRequested_.load())
        Log("dropped " + std::to_string(outcome.dropped) + " of " +
            std::to_string(datagrams.size()) + " replies: " +
            (outcome.lastError != 0 ? std::strerror(outcome.lastError) : "no reason given"));
}

void Simulator::Log(const std::string& line) const {
    if (!log_)
        return;
    const std::lock_guard lock(logMutex_);
    log_(line);
}

}  // namespace quorvel

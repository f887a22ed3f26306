#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <stop_token>
#include <system_error>
#include <vector>

#include "protocol/clock.h"
#include "protocol/datagram_socket.h"

namespace quorvel::test {

// The port the devices of a scripted network listen on.
inline constexpr std::uint16_t kDevicePort = 19000;
// A send error as the system gives it for a network out of reach.
inline const std::error_code kUnreachable = std::make_error_code(std::errc::network_unreachable);

// A clock that only moves when the fake socket waits.
class FakeClock final : public Clock {
public:
    explicit FakeClock(std::uint32_t start = 1000) : now_(start) {}
    std::uint32_t NowMs() override { return now_; }
    void Advance(std::uint32_t ms) { now_ += ms; }

private:
    std::uint32_t now_;
};

struct SentDatagram {
    std::uint32_t atMs;
    std::vector<std::uint8_t> bytes;
    Endpoint to;
    unsigned interfaceIndex = 0;  // the interface it was sent by; 0: as routed
    Ipv4Bytes source{};           // the address it was sent from, when sent by one
};

// A socket on a scripted network: it records what is sent, lets a responder
// answer, and delivers queued datagrams at their time, moving the clock on
// through every wait.
class FakeSocket final : public DatagramSocket {
public:
    using Responder = std::function<void(const SentDatagram&, FakeSocket&)>;

    explicit FakeSocket(FakeClock& clock) : clock_(clock) {}

    void SetResponder(Responder responder) { responder_ = std::move(responder); }
    // Delivers bytes after delayMs from now, as sent from the address from
    // (port kDevicePort).
    void Deliver(std::vector<std::uint8_t> bytes, std::uint32_t delayMs = 0,
                 const Ipv4Bytes& from = {}) {
        inbox_.push_back({clock_.NowMs() + delayMs, std::move(bytes), {from, kDevicePort}});
    }

    const std::vector<SentDatagram>& Sent() const { return sent_; }
    int Waits() const { return waits_; }

    // Every later send fails with error, as the system's sendto would; an
    // empty error lets sends through again.
    void FailSends(std::error_code error) { sendError_ = error; }
    // Every later send by the interface with this index fails with error; an
    // empty error lets them through again.
    void FailSendsVia(unsigned interfaceIndex, std::error_code error) {
        interfaceErrors_[interfaceIndex] = error;
    }
    // What the client last asked the receive queue to hold replies for: 0 when never asked.
    std::size_t QueueSizedFor() const { return queueSizedFor_; }

    // Runs action once the clock reaches atMs, as another thread would act
    // while the client sleeps: the wait that spans the moment goes on to its
    // end all the same. A time already reached runs at the next wait.
    void At(std::uint32_t atMs, std::function<void()> action) {
        timed_.push_back({atMs, std::move(action)});
    }

    std::error_code SendTo(std::span<const std::uint8_t> datagram, const Endpoint& to) override {
        sent_.push_back({clock_.NowMs(), {datagram.begin(), datagram.end()}, to});
        return Outcome(sendError_);
    }

    std::error_code SendVia(std::span<const std::uint8_t> datagram, const Endpoint& to,
                            unsigned interfaceIndex, const Ipv4Bytes& source) override {
        sent_.push_back(
            {clock_.NowMs(), {datagram.begin(), datagram.end()}, to, interfaceIndex, source});
        const auto failing = interfaceErrors_.find(interfaceIndex);
        return Outcome(
            sendError_ ? sendError_
                       : (failing != interfaceErrors_.end() ? failing->second : std::error_code()));
    }

    void SizeReceiveQueueFor(std::size_t interfaces) override { queueSizedFor_ = interfaces; }

    bool WaitReadable(std::uint32_t timeoutMs) override {
        ++waits_;
        const std::uint32_t now = clock_.NowMs();
        std::optional<std::uint32_t> next;
        for (const auto& item : inbox_) {
            if (!next || static_cast<std::int32_t>(item.atMs - *next) < 0)
                next = item.atMs;
        }
        if (next && TimeReached(now, *next))
            return true;
        const std::uint32_t wake =
            next && TimeLeft(now, *next) < timeoutMs ? *next : now + timeoutMs;
        // A zero wait still lets time pass, as a real poll does.
        clock_.Advance(wake == now ? 1 : wake - now);
        RunTimedActions();
        return next && TimeReached(clock_.NowMs(), *next);
    }

    std::optional<DatagramArrival> Receive(std::span<std::uint8_t> buffer) override {
        for (auto it = inbox_.begin(); it != inbox_.end(); ++it) {
            if (!TimeReached(clock_.NowMs(), it->atMs))
                continue;
            const DatagramArrival arrival{it->bytes.size(), it->from};
            std::copy_n(it->bytes.begin(), std::min(arrival.length, buffer.size()), buffer.begin());
            inbox_.erase(it);
            return arrival;
        }
        return std::nullopt;
    }

private:
    struct Pending {
        std::uint32_t atMs;
        std::vector<std::uint8_t> bytes;
        Endpoint from;
    };
    struct Timed {
        std::uint32_t atMs;
        std::function<void()> action;
    };

    // The last datagram sent fails with error, or the responder hears it.
    std::error_code Outcome(std::error_code error) {
        if (error)
            return error;
        if (responder_)
            responder_(sent_.back(), *this);
        return {};
    }

    void RunTimedActions() {
        const std::uint32_t now = clock_.NowMs();
        const auto due =
            std::stable_partition(timed_.begin(), timed_.end(),
                                  [&](const Timed& item) { return !TimeReached(now, item.atMs); });
        // Taken out first: an action may schedule another.
        std::vector<Timed> running(std::make_move_iterator(due),
                                   std::make_move_iterator(timed_.end()));
        timed_.erase(due, timed_.end());
        for (auto& item : running)
            item.action();
    }

    FakeClock& clock_;
    Responder responder_;
    std::deque<Pending> inbox_;
    std::vector<SentDatagram> sent_;
    std::error_code sendError_;
    std::map<unsigned, std::error_code> interfaceErrors_;
    std::size_t queueSizedFor_ = 0;
    std::vector<Timed> timed_;
    int waits_ = 0;
};

// A stop requested at a time of the fake clock, as a Stop button pressed on
// another thread while the client waits.
class TimedStop {
public:
    TimedStop(FakeSocket& socket, std::uint32_t atMs) : atMs_(atMs) {
        socket.At(atMs, [source = source_]() mutable { source.request_stop(); });
    }

    std::stop_token Token() const { return source_.get_token(); }
    std::uint32_t AtMs() const { return atMs_; }

private:
    std::stop_source source_;
    std::uint32_t atMs_;
};

}  // namespace quorvel::test

#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <system_error>
#include <vector>

#include "protocol/clock.h"
#include "protocol/datagram_socket.h"

namespace quorvel::test {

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
};

// A socket on a scripted network: it records what is sent, lets a responder
// answer, and delivers queued datagrams at their time, moving the clock on
// through every wait.
class FakeSocket final : public DatagramSocket {
public:
    using Responder = std::function<void(const SentDatagram&, FakeSocket&)>;

    explicit FakeSocket(FakeClock& clock) : clock_(clock) {}

    void SetResponder(Responder responder) { responder_ = std::move(responder); }
    // Delivers bytes after delayMs from now.
    void Deliver(std::vector<std::uint8_t> bytes, std::uint32_t delayMs = 0) {
        inbox_.push_back({clock_.NowMs() + delayMs, std::move(bytes)});
    }

    const std::vector<SentDatagram>& Sent() const { return sent_; }
    int Waits() const { return waits_; }

    // Every later send fails with error, as the system's sendto would.
    void FailSends(std::error_code error) { sendError_ = error; }

    std::error_code SendTo(std::span<const std::uint8_t> datagram, const Endpoint& to) override {
        sent_.push_back({clock_.NowMs(), {datagram.begin(), datagram.end()}, to});
        if (sendError_)
            return sendError_;
        if (responder_)
            responder_(sent_.back(), *this);
        return {};
    }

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
        return next && TimeReached(clock_.NowMs(), *next);
    }

    std::optional<std::size_t> Receive(std::span<std::uint8_t> buffer) override {
        for (auto it = inbox_.begin(); it != inbox_.end(); ++it) {
            if (!TimeReached(clock_.NowMs(), it->atMs))
                continue;
            const std::size_t length = it->bytes.size();
            std::copy_n(it->bytes.begin(), std::min(length, buffer.size()), buffer.begin());
            inbox_.erase(it);
            return length;
        }
        return std::nullopt;
    }

private:
    struct Pending {
        std::uint32_t atMs;
        std::vector<std::uint8_t> bytes;
    };

    FakeClock& clock_;
    Responder responder_;
    std::deque<Pending> inbox_;
    std::vector<SentDatagram> sent_;
    std::error_code sendError_;
    int waits_ = 0;
};

}  // namespace quorvel::test

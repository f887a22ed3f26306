#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>
#include <system_error>

#include "protocol/clock.h"
#include "protocol/datagram_socket.h"

namespace quorvel {

// Every request is repeated unchanged this often until it is answered,
// unless its exchange says otherwise.
inline constexpr std::uint32_t kResendPeriodMs = 2000;
// Longest wait for a datagram between two calls of an idle callback.
inline constexpr std::uint32_t kIdleSliceMs = 5;
// Longest wait between two looks at a stop request, so a stop is noticed well
// within 100 ms whatever the schedule.
inline constexpr std::uint32_t kStopSliceMs = 20;

// The pattern every UDP exchange follows: a copy of the request goes out at
// once and every resendPeriodMs, and each datagram that arrives is offered
// to the exchange, until it is answered or its deadline passes. The copies
// are the same bytes, so a reply to any of them answers the exchange.
struct ExchangeSteps {
    // A copy of the request is due: send it. False ends the exchange at once.
    std::function<bool()> sendCopy;
    // A datagram arrived from source (length may exceed the buffer when it
    // was cut). True when it answers the exchange.
    std::function<bool(std::span<std::uint8_t> buffer, std::size_t length, const Endpoint& source)>
        offer;
    // Called on every pass of the wait, so a window stays live; it bounds each
    // wait to kIdleSliceMs. Without it the wait sleeps until a datagram, the
    // next copy or the deadline.
    std::function<void()> idle;
    // Between two copies of the request; 0 counts as 1.
    std::uint32_t resendPeriodMs = kResendPeriodMs;
};

enum class ExchangeEnd { Answered, DeadlinePassed, Abandoned, Stopped };

// Runs from start (a clock reading) until the exchange ends, deadline is
// reached or stop is requested.
ExchangeEnd RunExchange(Clock& clock, DatagramSocket& socket, std::uint32_t start,
                        std::uint32_t deadline, const ExchangeSteps& steps,
                        const std::stop_token& stop = {});

// What became of the copies of one request, so that an exchange nobody
// answered can tell "no device" from "nothing could be sent".
class SendTally {
public:
    void Count(const std::error_code& error);
    // The system's reason when copies were sent and every one failed; else empty.
    std::error_code FailureOfAll() const;

private:
    int delivered_ = 0;
    std::error_code lastError_;
};

}  // namespace quorvel

#include "protocol/exchange_loop.h"

#include <algorithm>
#include <array>

#include "protocol/datagram.h"

namespace quorvel {

ExchangeEnd RunExchange(Clock& clock, DatagramSocket& socket, std::uint32_t start,
                        std::uint32_t deadline, const ExchangeSteps& steps,
                        const std::stop_token& stop) {
    std::array<std::uint8_t, kReceiveBufferSize> buffer{};
    const std::uint32_t period = std::max<std::uint32_t>(steps.resendPeriodMs, 1);
    std::uint32_t lastSend = start - period;
    for (;;) {
        if (stop.stop_requested())
            return ExchangeEnd::Stopped;
        std::uint32_t now = clock.NowMs();
        if (TimeReached(now, deadline))
            return ExchangeEnd::DeadlinePassed;
        if (TimeReached(now, lastSend + period)) {
            lastSend = now;
            if (!steps.sendCopy())
                return stop.stop_requested() ? ExchangeEnd::Stopped : ExchangeEnd::Abandoned;
            // Sending may have taken long (a login runs inside the first copy).
            now = clock.NowMs();
        }
        std::uint32_t wait = std::min(TimeLeft(now, deadline), TimeLeft(now, lastSend + period));
        if (steps.idle)
            wait = std::min(wait, kIdleSliceMs);
        if (stop.stop_possible())
            wait = std::min(wait, kStopSliceMs);
        if (socket.WaitReadable(wait)) {
            const auto arrival = socket.Receive(buffer);
            if (arrival && steps.offer(buffer, arrival->length, arrival->source))
                return ExchangeEnd::Answered;
        }
        if (steps.idle)
            steps.idle();
    }
}

void SendTally::Count(const std::error_code& error) {
    if (error)
        lastError_ = error;
    else
        ++delivered_;
}

std::error_code SendTally::FailureOfAll() const {
    return delivered_ == 0 ? lastError_ : std::error_code();
}

}  // namespace quorvel

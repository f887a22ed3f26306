#include "protocol/clock.h"

#include <chrono>

namespace quorvel {

std::uint32_t SteadyClock::NowMs() {
    using namespace std::chrono;
    static const steady_clock::time_point start = steady_clock::now();
    const auto elapsed = duration_cast<milliseconds>(steady_clock::now() - start).count();
    return static_cast<std::uint32_t>(elapsed);
}

SteadyClock& SteadyClock::Instance() {
    static SteadyClock clock;
    return clock;
}

}  // namespace quorvel

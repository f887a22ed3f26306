#pragma once

#include <cstdint>

namespace quorvel {

// Milliseconds from an arbitrary start. Readings wrap; compare them only
// through TimeReached.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::uint32_t NowMs() = 0;
};

// The real clock, counting from the first reading in the process.
class SteadyClock final : public Clock {
public:
    std::uint32_t NowMs() override;
    static SteadyClock& Instance();
};

// True once now has reached deadline, on the signed 32-bit difference.
constexpr bool TimeReached(std::uint32_t now, std::uint32_t deadline) {
    return static_cast<std::int32_t>(now - deadline) >= 0;
}

// Milliseconds from now until deadline, 0 when it has passed.
constexpr std::uint32_t TimeLeft(std::uint32_t now, std::uint32_t deadline) {
    return TimeReached(now, deadline) ? 0 : deadline - now;
}

}  // namespace quorvel

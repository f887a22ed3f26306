#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

#include "protocol/clock.h"

namespace quorvel::test {

// Real time sped up: each real millisecond counts factor. The long limits of
// an upload, a search or a command then pass in a fraction of a second. The count starts just short
// of its wrap, so every test also crosses it.
class ScaledClock final : public Clock {
public:
    explicit ScaledClock(std::uint32_t factor = 20, std::uint32_t start = 0xFFFFF000u)
        : factor_(factor), start_(start), origin_(std::chrono::steady_clock::now()) {}

    std::uint32_t NowMs() override {
        const std::lock_guard lock(mutex_);
        return NowMsLocked();
    }

    // Clock milliseconds as real time.
    std::chrono::milliseconds Real(std::uint32_t clockMs) const {
        const std::lock_guard lock(mutex_);
        return std::chrono::milliseconds(clockMs / factor_);
    }

    // Runs on at another rate from the time it shows now, without a jump:
    // at 1, a limit that a stop must cut short lasts its real seconds.
    void SetFactor(std::uint32_t factor) {
        const std::lock_guard lock(mutex_);
        start_ = NowMsLocked();
        origin_ = std::chrono::steady_clock::now();
        factor_ = factor;
    }

private:
    std::uint32_t NowMsLocked() const {
        const auto real = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - origin_);
        return start_ + static_cast<std::uint32_t>(real.count()) * factor_;
    }

    mutable std::mutex mutex_;
    std::uint32_t factor_;
    std::uint32_t start_;
    std::chrono::steady_clock::time_point origin_;
};

}  // namespace quorvel::test

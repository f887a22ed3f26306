#pragma once

#include <chrono>
#include <cstdint>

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
        const auto real = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - origin_);
        return start_ + static_cast<std::uint32_t>(real.count()) * factor_;
    }

    // Clock milliseconds as real time.
    std::chrono::milliseconds Real(std::uint32_t clockMs) const {
        return std::chrono::milliseconds(clockMs / factor_);
    }

private:
    std::uint32_t factor_;
    std::uint32_t start_;
    std::chrono::steady_clock::time_point origin_;
};

}  // namespace quorvel::test

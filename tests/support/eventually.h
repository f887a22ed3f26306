#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace quorvel::test {

// Waits up to limit for ready to hold, looking every few milliseconds;
// false when it never did.
inline bool Eventually(const std::function<bool()>& ready,
                       std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace quorvel::test

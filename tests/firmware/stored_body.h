#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "simulator/running_simulator.h"

namespace quorvel::test {

// The simulator stores a body on its own thread, just before it signals.
inline std::optional<std::vector<std::uint8_t>> BodyOnceStored(RunningSimulator& sim,
                                                               std::size_t device) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        auto body = sim.Get().Uploads().LastBody(device);
        if (body || std::chrono::steady_clock::now() > deadline)
            return body;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace quorvel::test

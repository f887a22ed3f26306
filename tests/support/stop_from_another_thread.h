#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <thread>

namespace quorvel::test {

// Requests a stop from another thread once ready() holds, as a window's Stop
// button would while an operation blocks, and notes when.
class StopFromAnotherThread {
public:
    using Steady = std::chrono::steady_clock;

    explicit StopFromAnotherThread(std::function<bool()> ready)
        : thread_([this, ready = std::move(ready)](const std::stop_token& giveUp) {
              while (!giveUp.stop_requested() && !ready())
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              if (giveUp.stop_requested())
                  return;
              requestedAt_ = Steady::now();
              source_.request_stop();
          }) {}

    // Once the delay has passed from now.
    static std::function<bool()> After(std::chrono::milliseconds delay) {
        return [until = Steady::now() + delay] { return Steady::now() >= until; };
    }

    std::stop_token Token() const { return source_.get_token(); }

    // Ends the thread: when it requested the stop, if it did.
    std::optional<Steady::time_point> RequestedAt() {
        thread_.request_stop();
        if (thread_.joinable())
            thread_.join();
        return requestedAt_;
    }

    // From the stop request to returnedAt; nothing when no stop was requested.
    std::optional<std::chrono::milliseconds> TookToStop(Steady::time_point returnedAt) {
        const auto requestedAt = RequestedAt();
        if (!requestedAt)
            return std::nullopt;
        return std::chrono::duration_cast<std::chrono::milliseconds>(returnedAt - *requestedAt);
    }

private:
    std::stop_source source_;
    std::optional<Steady::time_point> requestedAt_;
    std::jthread thread_;  // last: it uses the members above
};

}  // namespace quorvel::test

#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace quorvel {

// A progress display is drawn again at most this often.
inline constexpr std::chrono::milliseconds kProgressRedrawEvery{100};
// Past this many pieces waiting for a stream that blocks, a printer merges
// the next into the last: only the latest state is worth showing.
inline constexpr std::size_t kMostPendingProgress = 16;

// The thread a progress printer writes on, so that a stream that blocks (a
// terminal stopped by Ctrl-S, a pipe nobody reads) holds up the progress
// lines and never the upload that reports to the printer.
//
// The printer keeps what is to be written in memory under its own lock and
// calls Wake; drain, run on the thread, takes it out under that lock and
// writes it with the lock released.
class ProgressOutput {
public:
    explicit ProgressOutput(std::function<void()> drain);
    // Stop: whatever was woken for is written first.
    ~ProgressOutput();
    ProgressOutput(const ProgressOutput&) = delete;
    ProgressOutput& operator=(const ProgressOutput&) = delete;

    // Something is waiting to be written. Never blocks on the stream.
    void Wake();
    // Waits until all that was waiting at the call is written; false when
    // the stream did not take it before the deadline.
    bool Flush(std::chrono::steady_clock::duration timeout);
    // Writes what is waiting and ends the thread; waits as long as the stream
    // takes. Later wakes write nothing.
    void Stop();

private:
    void Run(const std::stop_token& quit);

    std::function<void()> drain_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::condition_variable written_;
    std::uint64_t requested_ = 0;
    std::uint64_t done_ = 0;
    bool stopped_ = false;
    std::jthread thread_;
};

}  // namespace quorvel

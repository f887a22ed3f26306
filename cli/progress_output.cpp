#include "cli/progress_output.h"

#include <signal.h>

namespace quorvel {

ProgressOutput::ProgressOutput(std::function<void()> drain) : drain_(std::move(drain)) {
    thread_ = std::jthread([this](const std::stop_token& quit) { Run(quit); });
}

ProgressOutput::~ProgressOutput() {
    Stop();
}

void ProgressOutput::Wake() {
    {
        const std::lock_guard lock(mutex_);
        ++requested_;
    }
    wake_.notify_one();
}

bool ProgressOutput::Flush(std::chrono::steady_clock::duration timeout) {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = requested_;
    return written_.wait_for(lock, timeout, [&] { return done_ >= target || stopped_; });
}

void ProgressOutput::Stop() {
    if (!thread_.joinable())
        return;
    thread_.request_stop();
    thread_.join();
    const std::lock_guard lock(mutex_);
    stopped_ = true;
    written_.notify_all();
}

void ProgressOutput::Run(const std::stop_token& quit) {
    // A write to the terminal from the background with tostop set raises
    // SIGTTOU, whose default stops the whole process, uploads and all. With
    // the signal blocked on this thread alone the write goes through.
    sigset_t ttou;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, nullptr);

    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, quit, [this] { return requested_ > done_; });
        const std::uint64_t target = requested_;
        const bool quitting = quit.stop_requested();
        lock.unlock();
        drain_();
        lock.lock();
        done_ = target;
        written_.notify_all();
        // One more round after the stop picks up what came with it.
        if (quitting && requested_ == done_)
            return;
    }
}

}  // namespace quorvel

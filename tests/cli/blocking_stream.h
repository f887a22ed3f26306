#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <streambuf>
#include <string>

namespace quorvel::test {

// A stream buffer that takes nothing until released, as a terminal stopped
// by Ctrl-S or a pipe nobody reads: a write waits in it.
class BlockingBuffer : public std::streambuf {
public:
    // True once a write is waiting, before the deadline.
    bool WaitUntilBlocked(std::chrono::seconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] { return waiting_ > 0; });
    }
    void Release() {
        const std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    std::string Text() {
        const std::lock_guard lock(mutex_);
        return text_;
    }

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        const char byte = traits_type::to_char_type(c);
        return Take(&byte, 1) == 1 ? c : traits_type::eof();
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        return Take(text, count);
    }

private:
    std::streamsize Take(const char* text, std::streamsize count) {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        // Bounded, so that a test that never releases fails instead of hanging.
        const bool released =
            changed_.wait_for(lock, std::chrono::seconds(30), [this] { return released_; });
        --waiting_;
        if (!released)
            return 0;
        text_.append(text, static_cast<std::size_t>(count));
        return count;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool released_ = false;
    std::string text_;
};

}  // namespace quorvel::test

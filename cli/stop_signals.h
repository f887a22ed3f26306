#pragma once

#include <signal.h>

#include <array>
#include <atomic>
#include <functional>
#include <stop_token>
#include <thread>

#include "base/file_descriptor.h"

namespace quorvel {

// A pipe a signal handler writes a byte to, and a thread that reads it and
// does what may not be done in a handler.
class SignalPipe {
public:
    // wakeFd: where the handler finds the pipe's writing end.
    SignalPipe(std::atomic<int>& wakeFd, std::function<void()> onSignal);
    ~SignalPipe();
    SignalPipe(const SignalPipe&) = delete;
    SignalPipe& operator=(const SignalPipe&) = delete;

    bool IsOpen() const { return wakeWrite_.IsValid(); }

private:
    std::atomic<int>& wakeFd_;
    FileDescriptor wakeRead_;
    FileDescriptor wakeWrite_;
    std::jthread watcher_;
};

// Turns SIGINT and SIGTERM into a stop request for the operation under way,
// so that it can end cleanly (a reset upload, the terminal's echo back, no
// half-written file) instead of the process dying where it stands. A second
// signal ends the process at once, as usual.
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    std::stop_token Token() const { return source_.get_token(); }

private:
    std::stop_source source_;
    std::array<struct sigaction, 2> previous_{};
    SignalPipe pipe_;
};

// What the upgrade commands say to a Ctrl-Z while an upload is under way.
inline constexpr const char* kUploadPauseRefused = "An upload cannot be paused; Ctrl-C stops it";

// While alive, SIGTSTP (Ctrl-Z) does not stop the process. A device takes a
// pause in an upload's body for its end, and would keep the part it has as
// the whole image. Each refused stop calls refused on a thread of the
// guard's own, never in the handler nor on an upload's thread.
class UploadPauseGuard {
public:
    explicit UploadPauseGuard(std::function<void()> refused);
    ~UploadPauseGuard();
    UploadPauseGuard(const UploadPauseGuard&) = delete;
    UploadPauseGuard& operator=(const UploadPauseGuard&) = delete;

private:
    struct sigaction previous_ {};
    SignalPipe pipe_;
};

}  // namespace quorvel

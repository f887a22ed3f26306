/*
 * Signal handling through a pipe: a handler only writes one byte to a non-blocking pipe, whose
 * write end it finds through an atomic, and a jthread blocked in poll reads the byte and runs the
 * callback outside signal context. StopSignals turns the first SIGINT or SIGTERM into a
 * stop_source request, and UploadPauseGuard turns SIGTSTP into a call to its refusal callback.
 * Each restores the previous handlers in its destructor, and installs none if the pipe could not
 * be made.
 */
#include "cli/stop_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace quorvel {
namespace {

constexpr std::array kStopSignals{SIGINT, SIGTERM};

// The handlers may only write to a pipe; the watcher threads do the rest.
std::atomic<int> g_stopWakeFd{-1};
std::atomic<int> g_pauseWakeFd{-1};

// errno is saved and restored because the handler may interrupt code that is about to read it; the
// write's result is ignored, since a full pipe already holds a pending wake-up.
void Wake(const std::atomic<int>& wakeFd) {
    const int savedErrno = errno;
    const char byte = 1;
    const int fd = wakeFd.load();
    if (fd >= 0)
        (void)!::write(fd, &byte, 1);
    errno = savedErrno;
}

extern "C" void WakeStopWatcher(int) {
    Wake(g_stopWakeFd);
}

extern "C" void WakePauseWatcher(int) {
    Wake(g_pauseWakeFd);
}

}  // namespace

SignalPipe::SignalPipe(std::atomic<int>& wakeFd, std::function<void()> onSignal) : wakeFd_(wakeFd) {
    int fds[2];
    // Non-blocking: a handler never waits on a full pipe.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    wakeRead_ = FileDescriptor(fds[0]);
    wakeWrite_ = FileDescriptor(fds[1]);
    wakeFd_.store(wakeWrite_.Get());
    watcher_ = std::jthread([this, onSignal = std::move(onSignal)](std::stop_token quit) {
        // poll waits with no timeout, so the stop callback writes a byte itself to end it; without
        // this, the join in the destructor would hang.
        const std::stop_callback wake(quit, [this] { Wake(wakeFd_); });
        pollfd entry{wakeRead_.Get(), POLLIN, 0};
        while (!quit.stop_requested()) {
            if (::poll(&entry, 1, -1) <= 0)
                continue;
            char byte = 0;
            // A byte read after stop was requested is dropped, so onSignal never runs during
            // teardown.
            if (::read(wakeRead_.Get(), &byte, 1) == 1 && !quit.stop_requested())
                onSignal();
        }
    });
}

SignalPipe::~SignalPipe() {
    if (!IsOpen())
        return;
    watcher_.request_stop();
    watcher_.join();
    // This runs before the members close the pipe, so a late handler finds -1 and writes to no
    // descriptor.
    wakeFd_.store(-1);
}

// pipe_ is declared after source_, so source_ exists before the watcher can call request_stop, and
// the watcher is joined before source_ is destroyed.
StopSignals::StopSignals() : pipe_(g_stopWakeFd, [this] { source_.request_stop(); }) {
    if (!pipe_.IsOpen())
        return;  // signals keep their default action
    struct sigaction action {};
    action.sa_handler = WakeStopWatcher;
    sigemptyset(&action.sa_mask);
    // The first signal asks for a stop; a second one finds the default action.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (std::size_t i = 0; i < kStopSignals.size(); ++i)
        ::sigaction(kStopSignals[i], &action, &previous_[i]);
}

StopSignals::~StopSignals() {
    if (!pipe_.IsOpen())
        return;
    for (std::size_t i = 0; i < kStopSignals.size(); ++i)
        ::sigaction(kStopSignals[i], &previous_[i], nullptr);
}

UploadPauseGuard::UploadPauseGuard(std::function<void()> refused)
    : pipe_(g_pauseWakeFd, std::move(refused)) {
    if (!pipe_.IsOpen())
        return;  // Ctrl-Z keeps its default action
    struct sigaction action {};
    action.sa_handler = WakePauseWatcher;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTSTP, &action, &previous_);
}

UploadPauseGuard::~UploadPauseGuard() {
    if (pipe_.IsOpen())
        ::sigaction(SIGTSTP, &previous_, nullptr);
}

}  // namespace quorvel

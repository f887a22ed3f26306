#include "cli/stop_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace quorvel {
namespace {

constexpr std::array kStopSignals{SIGINT, SIGTERM};

// The handler may only write to a pipe; the watcher thread does the rest.
std::atomic<int> g_wakeFd{-1};

extern "C" void WakeWatcher(int) {
    const int savedErrno = errno;
    const char byte = 1;
    const int fd = g_wakeFd.load();
    if (fd >= 0)
        (void)!::write(fd, &byte, 1);
    errno = savedErrno;
}

}  // namespace

StopSignals::StopSignals() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;  // signals keep their default action
    wakeRead_ = FileDescriptor(fds[0]);
    wakeWrite_ = FileDescriptor(fds[1]);
    g_wakeFd.store(wakeWrite_.Get());

    struct sigaction action {};
    action.sa_handler = WakeWatcher;
    sigemptyset(&action.sa_mask);
    // The first signal asks for a stop; a second one finds the default action.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (std::size_t i = 0; i < kStopSignals.size(); ++i)
        ::sigaction(kStopSignals[i], &action, &previous_[i]);

    watcher_ = std::jthread([this](std::stop_token quit) {
        const std::stop_callback wake(quit, [this] { WakeWatcher(0); });
        pollfd entry{wakeRead_.Get(), POLLIN, 0};
        while (!quit.stop_requested()) {
            if (::poll(&entry, 1, -1) <= 0)
                continue;
            char byte = 0;
            if (::read(wakeRead_.Get(), &byte, 1) == 1 && !quit.stop_requested())
                source_.request_stop();
        }
    });
}

StopSignals::~StopSignals() {
    if (!wakeWrite_.IsValid())
        return;
    for (std::size_t i = 0; i < kStopSignals.size(); ++i)
        ::sigaction(kStopSignals[i], &previous_[i], nullptr);
    watcher_.request_stop();
    watcher_.join();
    g_wakeFd.store(-1);
}

}  // namespace quorvel

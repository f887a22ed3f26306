#pragma once

#include <signal.h>

#include <array>
#include <stop_token>
#include <thread>

#include "protocol/file_descriptor.h"

namespace quorvel {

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
    FileDescriptor wakeRead_;
    FileDescriptor wakeWrite_;
    std::array<struct sigaction, 2> previous_{};
    std::jthread watcher_;
};

}  // namespace quorvel

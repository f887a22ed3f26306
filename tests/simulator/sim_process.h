#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "protocol/file_descriptor.h"

namespace quorvel::test {

// The built quorvel-sim binary run as a child, its stdout and stderr on pipes.
class SimProcess {
public:
    explicit SimProcess(const std::vector<std::string>& args);
    ~SimProcess();  // kills a child still running
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    bool Started() const { return pid_ > 0; }

    // The next line of stdout (without the newline), or nothing at end of
    // output or once timeout has passed.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);

    void Signal(int signal);

    // Waits for the child to exit, reading what it writes meanwhile; its exit
    // status, or nothing when it died of a signal or was still running at
    // the deadline (it is then killed).
    std::optional<int> Wait(std::chrono::milliseconds timeout = std::chrono::seconds(15));

    const std::string& Out() const { return out_; }
    const std::string& Err() const { return err_; }

private:
    // Reads whatever is ready on the pipes within timeout; false when both are closed.
    bool Pump(std::chrono::milliseconds timeout);

    pid_t pid_ = -1;
    FileDescriptor stdout_;
    FileDescriptor stderr_;
    std::string out_;
    std::string err_;
    std::size_t lineStart_ = 0;  // where the next unread stdout line begins
};

// Runs the binary to completion: exit status (nothing if it did not exit
// normally in time), stdout, stderr.
struct SimRun {
    std::optional<int> status;
    std::string out;
    std::string err;
};
SimRun RunSim(const std::vector<std::string>& args);

}  // namespace quorvel::test

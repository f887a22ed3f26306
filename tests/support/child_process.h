#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/file_descriptor.h"

namespace quorvel::test {

struct ChildSetup {
    // Set in the child's environment on top of this process's; an empty value
    // removes the variable.
    std::map<std::string, std::string> environment;
    // False: the child writes its stderr to this process's.
    bool captureErr = true;
    // What the destructor sends a child still running.
    int endSignal = SIGKILL;
    // Set: the child's stdin is a pipe that holds this text, then ends. At
    // most a pipe's capacity (64 KiB), as it is written before the child runs.
    std::optional<std::string> input{};
    // Set (not -1) in place of input: the child's stdin is this descriptor as
    // it stands (a file read partly already, a socket, a pipe whose writer
    // the caller keeps).
    int inputFd = -1;
};

// A program run as a child, stdin from /dev/null (or ChildSetup::input),
// stdout (and stderr) on pipes.
class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const ChildSetup& setup = {});
    ~ChildProcess();  // ends a child still running with endSignal and reaps it
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    // Why it did not start.
    const std::string& StartError() const { return startError_; }

    // The next line of stdout (without the newline), or nothing at end of
    // output or once timeout has passed.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);

    void Signal(int signal);
    // True once the child handles signal itself (its handler is set).
    bool Catches(int signal) const;

    // Waits until the child has exited and closed its output, reading it
    // meanwhile; its exit status, or nothing when it died of a signal or was
    // still running at the deadline (it is then killed).
    std::optional<int> Wait(std::chrono::milliseconds timeout = std::chrono::seconds(15));

    const std::string& Out() const { return out_; }
    const std::string& Err() const { return err_; }

private:
    // Reads whatever is ready on the pipes within timeout; with wakeOnExit
    // it also returns when the child exits.
    void Pump(std::chrono::milliseconds timeout, bool wakeOnExit);
    // Reaps the child if it has exited; true once it has been.
    bool Reaped();

    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    int endSignal_;
    std::string startError_;
    FileDescriptor stdout_;
    FileDescriptor stderr_;
    FileDescriptor exitWatch_;
    std::string out_;
    std::string err_;
    std::size_t lineStart_ = 0;  // where the next unread stdout line begins
};

struct ChildResult {
    bool exited = false;  // false: it did not exit normally in time and was killed
    int exitStatus = -1;  // the status it exited with
    std::string out;
    std::string err;
};

struct ChildOptions {
    // As ChildSetup::environment.
    std::map<std::string, std::string> environment;
    std::chrono::milliseconds deadline{15000};
    // As ChildSetup::input.
    std::optional<std::string> input{};
    // As ChildSetup::inputFd.
    int inputFd = -1;
};

// Runs program with args to completion and collects its output and exit
// status. A child still running at the deadline is killed. Throws when it
// cannot be started.
ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const ChildOptions& options = {});

}  // namespace quorvel::test

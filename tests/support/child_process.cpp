/*
 * Starts a test program as a child with posix_spawn, its stdin from /dev/null, a prefilled pipe or
 * a given descriptor, and its stdout (and optionally stderr) on close-on-exec pipes, keeping a
 * pidfd to learn of its exit. Pump polls those descriptors and appends whatever it reads to out_
 * and err_. ReadLine and Wait both drive Pump, so output is drained while the caller waits. Reaped
 * collects the exit status once, and Signal, Catches, Wait and the destructor check reaped_ so a
 * reaped pid is never signalled. RunChild wraps construction and Wait in one call that throws when
 * the spawn fails.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace quorvel::test {
namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks for the child's exit when the system cannot tell it.
constexpr std::chrono::milliseconds kExitPollSlice{10};

// Rounds up, so a deadline 0.3 ms away gives 1 ms rather than 0, which would end a wait early; a
// deadline already passed gives 0.
std::chrono::milliseconds Remaining(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return std::max(left, std::chrono::milliseconds(0));
}

// Keeps every inherited variable not named in changes, then appends the changes that have a value;
// e.g. {"HOME": ""} drops HOME and {"LANG": "C"} replaces it. An entry without '=' is compared
// whole.
std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& changes) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (!changes.contains(text.substr(0, text.find('='))))
            environment.push_back(text);
    }
    for (const auto& [name, value] : changes) {
        if (!value.empty())
            environment.push_back(name + '=' + value);
    }
    return environment;
}

// The pointers point into texts, so texts must stay alive and unresized while they are used; the
// trailing null ends the argv or envp list.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// A pipe whose ends the child does not inherit unless given them.
bool MakePipe(FileDescriptor& read, FileDescriptor& write, std::string& error) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error = std::string("pipe2: ") + std::strerror(errno);
        return false;
    }
    read = FileDescriptor(fds[0]);
    write = FileDescriptor(fds[1]);
    return true;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const ChildSetup& setup)
    : endSignal_(setup.endSignal) {
    // The write ends are locals that close when the constructor returns, so the read pipes reach
    // end of output once the child has closed its own copies.
    FileDescriptor outWrite;
    FileDescriptor errWrite;
    if (!MakePipe(stdout_, outWrite, startError_))
        return;
    if (setup.captureErr && !MakePipe(stderr_, errWrite, startError_))
        return;
    FileDescriptor inRead;
    if (setup.input) {
        FileDescriptor inWrite;
        if (!MakePipe(inRead, inWrite, startError_))
            return;
        const std::string& text = *setup.input;
        // Written whole before the spawn; inWrite closes at the end of this block, so the child
        // reads the text and then end of input.
        if (::write(inWrite.Get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            startError_ = "the child's input does not fit its pipe";
            return;
        }
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // inputFd wins over input when both are set; dup2 clears close-on-exec on the new descriptor,
    // so the O_CLOEXEC pipes reach the child only as its 0, 1 and 2.
    if (setup.inputFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, setup.inputFd, STDIN_FILENO);
    else if (setup.input)
        posix_spawn_file_actions_adddup2(&actions, inRead.Get(), STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outWrite.Get(), STDOUT_FILENO);
    if (setup.captureErr)
        posix_spawn_file_actions_adddup2(&actions, errWrite.Get(), STDERR_FILENO);

    // argv[0] is the program path as given.
    std::vector<std::string> argTexts{program};
    argTexts.insert(argTexts.end(), args.begin(), args.end());
    std::vector<std::string> envTexts = ChildEnvironment(setup.environment);
    std::vector<char*> argv = Pointers(argTexts);
    std::vector<char*> envp = Pointers(envTexts);

    pid_t pid = -1;
    const int spawned =
        ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        startError_ = "posix_spawn " + program + ": " + std::strerror(spawned);
        return;
    }
    pid_ = pid;
    // Through syscall: Debian 12's <sys/pidfd.h> lacks C linkage for C++.
    // Without it a wait looks for the exit every few milliseconds instead.
    exitWatch_ = FileDescriptor(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

ChildProcess::~ChildProcess() {
    // The blocking waitpid leaves no zombie.
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, endSignal_);
        ::waitpid(pid_, nullptr, 0);
    }
}

void ChildProcess::Pump(std::chrono::milliseconds timeout, bool wakeOnExit) {
    // The pidfd turns readable when the child exits; poll ignores negative descriptors, so closed
    // pipes and a missing watch drop out of the fixed array.
    const bool watchExit = wakeOnExit && !reaped_ && exitWatch_.IsValid();
    std::array<pollfd, 3> fds{{{stdout_.IsValid() ? stdout_.Get() : -1, POLLIN, 0},
                               {stderr_.IsValid() ? stderr_.Get() : -1, POLLIN, 0},
                               {watchExit ? exitWatch_.Get() : -1, POLLIN, 0}}};
    if (::poll(fds.data(), fds.size(), static_cast<int>(timeout.count())) <= 0)
        return;  // nothing yet, or a signal: the caller looks again
    FileDescriptor* pipes[] = {&stdout_, &stderr_};
    std::string* texts[] = {&out_, &err_};
    // At most one 4096-byte read per ready pipe per call, and callers loop. POLLHUP also sets
    // revents, so a closed pipe is read, gets 0 and is reset; EINTR leaves it open for the next
    // call.
    for (std::size_t i = 0; i < 2; ++i) {
        if (fds[i].revents == 0)
            continue;
        char buffer[4096];
        const ssize_t got = ::read(pipes[i]->Get(), buffer, sizeof buffer);
        if (got > 0)
            texts[i]->append(buffer, static_cast<std::size_t>(got));
        else if (got == 0 || errno != EINTR)
            pipes[i]->Reset();  // end of output
    }
}

bool ChildProcess::Reaped() {
    // waitpid reports the pid only once, so reaped_ keeps the answer from then on.
    if (!reaped_ && pid_ > 0 && ::waitpid(pid_, &status_, WNOHANG) == pid_)
        reaped_ = true;
    return reaped_;
}

std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
        // lineStart_ advances instead of erasing, so out_ still holds the whole output for Out().
        const auto end = out_.find('\n', lineStart_);
        if (end != std::string::npos) {
            std::string line = out_.substr(lineStart_, end - lineStart_);
            lineStart_ = end + 1;
            return line;
        }
        const auto left = Remaining(deadline);
        // Buffered lines are still returned after the pipe has closed; a final piece without a
        // newline never is.
        if (left.count() == 0 || !stdout_.IsValid())
            return std::nullopt;
        Pump(left, false);
    }
}

void ChildProcess::Signal(int signal) {
    if (pid_ > 0 && !reaped_)
        ::kill(pid_, signal);
}

bool ChildProcess::Catches(int signal) const {
    if (pid_ <= 0 || reaped_)
        return false;
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("SigCgt:"))
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1) != 0;
    }
    return false;
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0)
        return std::nullopt;
    const auto deadline = Clock::now() + timeout;
    // Output alongside: a child blocked on a full pipe would never exit.
    while (true) {
        // Both pipes must also reach end, so output written just before the exit is collected.
        if (Reaped() && !stdout_.IsValid() && !stderr_.IsValid())
            break;
        const auto left = Remaining(deadline);
        if (left.count() == 0) {
            // Killed and reaped here, so the destructor does nothing more; the status is
            // discarded.
            if (!reaped_) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                reaped_ = true;
            }
            return std::nullopt;
        }
        // Without a pidfd, poll wakes every 10 ms so Reaped sees the exit even while the pipes
        // stay open.
        Pump(exitWatch_.IsValid() ? left : std::min(left, kExitPollSlice), true);
    }
    // A child ended by a signal gives nothing, like a timeout.
    if (!WIFEXITED(status_))
        return std::nullopt;
    return WEXITSTATUS(status_);
}

ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const ChildOptions& options) {
    // captureErr and endSignal keep their defaults, so stderr is captured and a running child is
    // killed.
    ChildProcess child(
        program, args,
        {.environment = options.environment, .input = options.input, .inputFd = options.inputFd});
    if (!child.Started())
        throw std::runtime_error(child.StartError());
    const std::optional<int> status = child.Wait(options.deadline);
    // When Wait gives nothing, exited is false and exitStatus is -1.
    return {status.has_value(), status.value_or(-1), child.Out(), child.Err()};
}

}  // namespace quorvel::test

#include "pty_child.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "base/file_descriptor.h"

namespace quorvel::test {

bool PtySession::ReadSome(std::chrono::milliseconds timeout) {
    pollfd entry{master_, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0)
        return false;
    char buffer[512];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0)
        return false;  // EIO once the program has closed its side
    output_.append(buffer, static_cast<std::size_t>(n));
    return true;
}

bool PtySession::WaitFor(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (output_.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !ReadSome(left))
            return false;
    }
    return true;
}

void PtySession::Type(const std::string& keys) {
    if (::write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
        throw std::runtime_error("cannot type on the pseudo-terminal");
}

void PtySession::Signal(int signal) const {
    ::kill(pid_, signal);
}

bool PtySession::Echoes() const {
    termios settings{};
    return ::tcgetattr(master_, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
}

namespace {

constexpr const char* kStopped = "[stopped by signal ";

}  // namespace

std::string StoppedLine(int signal) {
    return kStopped + std::to_string(signal) + "]";
}

namespace {

// The shell of RunJobOnPty, in the child forkpty made: only calls that are
// safe after a fork of a process with threads.
[[noreturn]] void LeadJob(char* const argv[], const PtyJob& job, const char* stoppedPrefix) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction byDefault = ignore;
    byDefault.sa_handler = SIG_DFL;
    // The shell takes the terminal back and writes while in the background.
    ::sigaction(SIGTTOU, &ignore, nullptr);
    if (job.tostop) {
        termios settings{};
        if (::tcgetattr(STDIN_FILENO, &settings) == 0) {
            settings.c_lflag |= TOSTOP;
            ::tcsetattr(STDIN_FILENO, TCSANOW, &settings);
        }
    }
    const pid_t child = ::fork();
    if (child < 0)
        ::_exit(126);
    if (child == 0) {
        // Both sides set the group and the foreground, whichever runs first.
        ::setpgid(0, 0);
        if (!job.background)
            ::tcsetpgrp(STDIN_FILENO, ::getpid());
        ::sigaction(SIGTTOU, &byDefault, nullptr);
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    ::setpgid(child, child);
    if (!job.background)
        ::tcsetpgrp(STDIN_FILENO, child);
    for (;;) {
        int status = 0;
        if (::waitpid(child, &status, WUNTRACED) < 0) {
            if (errno == EINTR)
                continue;
            ::_exit(126);
        }
        if (WIFSTOPPED(status)) {
            char line[64];
            std::size_t length = 0;
            for (const char* c = stoppedPrefix; *c != '\0'; ++c)
                line[length++] = *c;
            char digits[8];
            std::size_t count = 0;
            for (int n = WSTOPSIG(status); n > 0 || count == 0; n /= 10)
                digits[count++] = static_cast<char>('0' + n % 10);
            while (count > 0)
                line[length++] = digits[--count];
            line[length++] = ']';
            line[length++] = '\n';
            (void)!::write(STDOUT_FILENO, line, length);
            ::tcsetpgrp(STDIN_FILENO, child);
            ::kill(-child, SIGCONT);
            continue;
        }
        if (WIFEXITED(status))
            ::_exit(WEXITSTATUS(status));
        // Ended by a signal: the shell ends the same way.
        ::sigaction(WTERMSIG(status), &byDefault, nullptr);
        ::kill(::getpid(), WTERMSIG(status));
        ::_exit(128 + WTERMSIG(status));
    }
}

PtyResult Run(const std::string& program, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& environment, const PtyJob* job,
              const std::function<void(PtySession&)>& drive) {
    std::vector<std::string> texts{program};
    texts.insert(texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    // Made before the fork: the child may not allocate.
    const std::string stoppedPrefix = "\n" + std::string(kStopped);
    int masterFd = -1;
    const pid_t pid = ::forkpty(&masterFd, nullptr, nullptr, nullptr);
    if (pid < 0)
        throw std::runtime_error("forkpty failed");
    if (pid == 0) {
        for (const auto& [name, value] : environment)
            ::setenv(name.c_str(), value.c_str(), 1);
        if (job != nullptr)
            LeadJob(argv.data(), *job, stoppedPrefix.c_str());
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    const FileDescriptor master(masterFd);
    PtySession session(master.Get(), pid);
    drive(session);

    PtyResult result;
    // The rest of the output, until the program closes its side.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    int status = 0;
    pid_t reaped = 0;
    while (reaped == 0 && std::chrono::steady_clock::now() < deadline) {
        session.WaitFor("\x01never\x01", std::chrono::milliseconds(50));
        reaped = ::waitpid(pid, &status, WNOHANG);
    }
    if (reaped == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    } else {
        result.exited = WIFEXITED(status);
        result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    session.WaitFor("\x01never\x01", std::chrono::milliseconds(50));
    result.output = session.Output();
    result.echoesAfterwards = session.Echoes();
    return result;
}

}  // namespace

PtyResult RunOnPty(const std::string& program, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& environment,
                   const std::function<void(PtySession&)>& drive) {
    return Run(program, args, environment, nullptr, drive);
}

PtyResult RunJobOnPty(const std::string& program, const std::vector<std::string>& args,
                      const PtyJob& job, const std::function<void(PtySession&)>& drive) {
    return Run(program, args, {}, &job, drive);
}

}  // namespace quorvel::test

/*
 * Runs the simulator binary as a child process, with stdin from /dev/null and stdout and stderr
 * each on its own pipe, and gathers their bytes into out_ and err_. The constructor makes both
 * pipes, keeps the read ends in members, and spawns the child with the write ends duplicated onto
 * descriptors 1 and 2. Pump is the single reader: ReadLine calls it until a whole stdout line is
 * buffered, and Wait calls it before reaping the child. Wait and the destructor both kill or reap
 * the child, and Wait sets pid_ to -1 so the destructor then does nothing.
 */
#include "sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>

extern char** environ;

namespace quorvel::test {
namespace {

using Clock = std::chrono::steady_clock;

// Rounds the time left up to whole milliseconds and clamps it at zero, so 0.2 ms left gives 1 and
// a passed deadline gives 0; callers treat 0 as expired.
int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

}  // namespace

SimProcess::SimProcess(const std::vector<std::string>& args) {
    int out[2];
    int err[2];
    // O_CLOEXEC keeps the child from inheriting the raw pipe ends; only the dup2 copies on 1 and 2
    // survive exec, because dup2 clears that flag on the new descriptor.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return;
    // The first pipe's ends are not wrapped yet, so they are closed by hand here.
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return;
    }
    stdout_ = FileDescriptor(out[0]);
    stderr_ = FileDescriptor(err[0]);
    FileDescriptor outWrite(out[1]);
    FileDescriptor errWrite(err[1]);

    // argv[0] is the binary path, followed by the caller's arguments; the pointer array points
    // into these strings, so argv must outlive the spawn, and it ends with the null that
    // posix_spawn requires.
    std::vector<std::string> argv{QUORVEL_SIM_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (auto& arg : argv)
        pointers.push_back(arg.data());
    pointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With /dev/null as stdin, any read by the child sees end of file at once.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outWrite.Get(), 1);
    posix_spawn_file_actions_adddup2(&actions, errWrite.Get(), 2);
    pid_t pid = -1;
    // pid_ is set only on success; Signal, Wait and the destructor act only when it is positive.
    if (::posix_spawn(&pid, QUORVEL_SIM_BINARY, &actions, nullptr, pointers.data(), environ) == 0)
        pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
}

// Kill, then waitpid, so the child is reaped and leaves no zombie.
SimProcess::~SimProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

// Returns false only once both pipes are finished, which ends Wait's drain loop; a timeout or poll
// error returns true with nothing read. Each ready pipe gets one read of at most 4096 bytes, and a
// read of zero or less resets that pipe, marking its stream done.
bool SimProcess::Pump(std::chrono::milliseconds timeout) {
    std::array<pollfd, 2> fds{pollfd{stdout_.Get(), POLLIN, 0}, pollfd{stderr_.Get(), POLLIN, 0}};
    if (!stdout_.IsValid() && !stderr_.IsValid())
        return false;
    if (::poll(fds.data(), fds.size(), static_cast<int>(timeout.count())) <= 0)
        return true;
    std::array<char, 4096> buffer{};
    FileDescriptor* pipes[] = {&stdout_, &stderr_};
    std::string* texts[] = {&out_, &err_};
    for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].revents == 0)
            continue;
        const ssize_t got = ::read(pipes[i]->Get(), buffer.data(), buffer.size());
        if (got > 0)
            texts[i]->append(buffer.data(), static_cast<std::size_t>(got));
        else
            pipes[i]->Reset();  // end of output
    }
    return true;
}

// lineStart_ is a cursor into out_. For example, with out_ holding "a\nb", the first call returns
// "a". Later calls return nothing once the deadline passes or stdout closes, because "b" never
// gets its newline.
std::optional<std::string> SimProcess::ReadLine(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
        const auto end = out_.find('\n', lineStart_);
        if (end != std::string::npos) {
            std::string line = out_.substr(lineStart_, end - lineStart_);
            lineStart_ = end + 1;
            return line;
        }
        if (RemainingMs(deadline) == 0 || !stdout_.IsValid())
            return std::nullopt;
        Pump(std::chrono::milliseconds(RemainingMs(deadline)));
    }
}

void SimProcess::Signal(int signal) {
    if (pid_ > 0)
        ::kill(pid_, signal);
}

std::optional<int> SimProcess::Wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0)
        return std::nullopt;
    const auto deadline = Clock::now() + timeout;
    // Output first: a child blocked on a full pipe would never exit.
    while (Pump(std::chrono::milliseconds(std::min(RemainingMs(deadline), 100)))) {
        if (RemainingMs(deadline) == 0)
            break;
    }
    int status = 0;
    // Polls waitpid every 10 ms. At the deadline the child is killed and reaped, and the call
    // returns nothing.
    while (true) {
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_)
            break;
        if (RemainingMs(deadline) == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
            return std::nullopt;
        }
        ::poll(nullptr, 0, 10);
    }
    pid_ = -1;
    // A child ended by a signal also yields nothing; only a normal exit gives a code.
    if (!WIFEXITED(status))
        return std::nullopt;
    return WEXITSTATUS(status);
}

// Out and Err are read after Wait, which has already drained both pipes to end of file or to the
// deadline.
SimRun RunSim(const std::vector<std::string>& args) {
    SimProcess process(args);
    SimRun run;
    run.status = process.Wait();
    run.out = process.Out();
    run.err = process.Err();
    return run;
}

}  // namespace quorvel::test

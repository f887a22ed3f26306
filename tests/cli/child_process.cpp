#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "protocol/file_descriptor.h"

extern char** environ;

namespace quorvel::test {
namespace {

struct Pipe {
    FileDescriptor read;
    FileDescriptor write;
};

Pipe MakePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    return {FileDescriptor(fds[0]), FileDescriptor(fds[1])};
}

std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& changes) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        if (!changes.contains(name))
            environment.push_back(text);
    }
    for (const auto& [name, value] : changes) {
        if (!value.empty())
            environment.push_back(name + '=' + value);
    }
    return environment;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Kills and reaps the child unless it was reaped already.
class ChildGuard {
public:
    explicit ChildGuard(pid_t pid) : pid_(pid) {}
    ~ChildGuard() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ChildGuard(const ChildGuard&) = delete;
    ChildGuard& operator=(const ChildGuard&) = delete;

    pid_t Pid() const { return pid_; }
    void Reaped() { pid_ = -1; }

private:
    pid_t pid_;
};

}  // namespace

ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const ChildOptions& options) {
    Pipe out = MakePipe();
    Pipe err = MakePipe();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write.Get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write.Get(), STDERR_FILENO);

    std::vector<std::string> argTexts{program};
    argTexts.insert(argTexts.end(), args.begin(), args.end());
    std::vector<std::string> envTexts = ChildEnvironment(options.environment);
    std::vector<char*> argv = Pointers(argTexts);
    std::vector<char*> envp = Pointers(envTexts);

    pid_t pid = -1;
    const int spawned =
        ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("posix_spawn " + program + ": " + std::strerror(spawned));
    ChildGuard child(pid);
    out.write = FileDescriptor();
    err.write = FileDescriptor();

    // Through syscall: Debian 12's <sys/pidfd.h> lacks C linkage for C++.
    FileDescriptor exitWatch(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!exitWatch.IsValid())
        throw std::runtime_error(std::string("pidfd_open: ") + std::strerror(errno));

    ChildResult result;
    const auto deadline = std::chrono::steady_clock::now() + options.deadline;
    bool outOpen = true;
    bool errOpen = true;
    bool running = true;
    while (outOpen || errOpen || running) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return result;  // the guard kills it
        std::array<pollfd, 3> fds{{{outOpen ? out.read.Get() : -1, POLLIN, 0},
                                   {errOpen ? err.read.Get() : -1, POLLIN, 0},
                                   {running ? exitWatch.Get() : -1, POLLIN, 0}}};
        if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        }
        const auto drain = [](const pollfd& fd, FileDescriptor& source, std::string& text,
                              bool& open) {
            if (fd.revents == 0)
                return;
            char buffer[4096];
            const ssize_t n = ::read(source.Get(), buffer, sizeof buffer);
            if (n > 0)
                text.append(buffer, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR)
                open = false;
        };
        drain(fds[0], out.read, result.out, outOpen);
        drain(fds[1], err.read, result.err, errOpen);
        if (fds[2].revents != 0)
            running = false;
    }

    int status = 0;
    if (::waitpid(child.Pid(), &status, 0) != child.Pid())
        throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
    child.Reaped();
    result.exited = WIFEXITED(status);
    result.exitStatus = result.exited ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace quorvel::test

#pragma once

// The simulator as a child process of a benchmark, and the CPU time of
// processes: a benchmark's figures for a client are then its own, apart from
// the simulated devices'.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/file_descriptor.h"

extern char** environ;

namespace quorvel {

// Starts program with args; its stdout goes to out and its stderr to err
// (each stays this program's when -1). 0 when it cannot be started.
inline pid_t Spawn(const std::string& program, const std::vector<std::string>& args, int out,
                   int err = -1) {
    std::vector<std::string> texts{program};
    texts.insert(texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out >= 0)
        posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    if (err >= 0)
        posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : 0;
}

inline double CpuSeconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The CPU time a running process has used so far, from /proc.
inline double ProcessCpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // Fields after the command's closing parenthesis: state is field 3,
    // utime 14 and stime 15.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number >= 14)
            ticks += std::atof(field.c_str());
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The simulator as a child whose first stdout line tells its port; SIGTERM ends it.
class SimulatorProcess {
public:
    // more: further options of the simulator's.
    SimulatorProcess(const std::string& simulatorBinary, const std::filesystem::path& secretFile,
                     std::size_t devices, int uploadIdleMs,
                     const std::vector<std::string>& more = {}) {
        std::vector<std::string> args{"--secret-file",
                                      secretFile.string(),
                                      "--port",
                                      "0",
                                      "--devices",
                                      std::to_string(devices),
                                      "--quiet",
                                      "--upload-idle-ms",
                                      std::to_string(uploadIdleMs)};
        args.insert(args.end(), more.begin(), more.end());
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0)
            return;
        FileDescriptor readEnd(pipeFds[0]);
        FileDescriptor writeEnd(pipeFds[1]);
        pid_ = Spawn(simulatorBinary, args, writeEnd.Get());
        writeEnd.Reset();
        // "quorvel-sim: listening on ADDR:PORT with N devices"
        std::string line;
        char c = 0;
        while (pid_ > 0 && ::read(readEnd.Get(), &c, 1) == 1 && c != '\n')
            line += c;
        const auto colon = line.rfind(':', line.find(" with "));
        if (colon != std::string::npos)
            port_ = static_cast<std::uint16_t>(std::atoi(line.c_str() + colon + 1));
    }
    ~SimulatorProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    pid_t Pid() const { return pid_; }
    std::optional<std::uint16_t> Port() const {
        return port_ != 0 ? std::optional(port_) : std::nullopt;
    }

private:
    pid_t pid_ = 0;
    std::uint16_t port_ = 0;
};

}  // namespace quorvel

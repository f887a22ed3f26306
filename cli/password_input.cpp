#include "cli/password_input.h"

#include <openssl/crypto.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ostream>

#include "protocol/exchange_loop.h"

namespace quorvel {
namespace {

// A line longer than this is no password; the rest of it is read and dropped.
constexpr std::size_t kLongestPassword = 1024;

// What a signal handler needs to give the terminal back.
int g_terminal = -1;
termios g_saved{};
termios g_quiet{};

constexpr std::array kEndingSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void RestoreAndEnd(int signal) {
    ::tcsetattr(g_terminal, TCSANOW, &g_saved);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    ::sigaction(signal, &byDefault, nullptr);
    ::raise(signal);
}

// Ctrl-Z: echo comes back while stopped and goes again on continuing.
extern "C" void RestoreAndStop(int) {
    ::tcsetattr(g_terminal, TCSANOW, &g_saved);
    ::raise(SIGSTOP);
    ::tcsetattr(g_terminal, TCSANOW, &g_quiet);
}

// Turns the terminal's echo off for its lifetime, and back on at every end.
class EchoOff {
public:
    explicit EchoOff(int fd) {
        if (::tcgetattr(fd, &g_saved) != 0)
            return;
        g_terminal = fd;
        g_quiet = g_saved;
        g_quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
        g_quiet.c_lflag |= ICANON;
        struct sigaction action {};
        sigemptyset(&action.sa_mask);
        action.sa_handler = RestoreAndEnd;
        // A signal someone already handles (a stop request) is left to them:
        // the prompt then ends by itself and gives the terminal back here.
        for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
            ::sigaction(kEndingSignals[i], nullptr, &previous_[i]);
            taken_[i] = previous_[i].sa_handler == SIG_DFL;
            if (taken_[i])
                ::sigaction(kEndingSignals[i], &action, nullptr);
        }
        action.sa_handler = RestoreAndStop;
        ::sigaction(SIGTSTP, &action, &previousStop_);
        active_ = ::tcsetattr(fd, TCSAFLUSH, &g_quiet) == 0;
    }
    ~EchoOff() {
        if (g_terminal < 0)
            return;
        ::tcsetattr(g_terminal, TCSAFLUSH, &g_saved);
        for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
            if (taken_[i])
                ::sigaction(kEndingSignals[i], &previous_[i], nullptr);
        }
        ::sigaction(SIGTSTP, &previousStop_, nullptr);
        g_terminal = -1;
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

    bool Active() const { return active_; }

private:
    std::array<struct sigaction, kEndingSignals.size()> previous_{};
    std::array<bool, kEndingSignals.size()> taken_{};
    struct sigaction previousStop_ {};
    bool active_ = false;
};

}  // namespace

bool IsTerminal(int fd) {
    return ::isatty(fd) == 1;
}

std::optional<DevicePassword> PromptPassword(int fd, std::string_view prompt, std::ostream& out,
                                             std::string& error, std::chrono::milliseconds timeout,
                                             const std::stop_token& stop) {
    const EchoOff echoOff(fd);
    if (!echoOff.Active()) {
        error = "Cannot turn off the echo of the terminal";
        return std::nullopt;
    }
    out << prompt << std::flush;

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string typed;
    bool lineEnded = false;
    while (!lineEnded) {
        if (stop.stop_requested()) {
            error = "Stopped";
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // As long as an exchange waits between two looks at a stop request.
        const auto slice = std::min<std::chrono::milliseconds::rep>(left.count(), kStopSliceMs);
        pollfd entry{fd, POLLIN, 0};
        const int ready = left.count() <= 0 ? 0 : ::poll(&entry, 1, static_cast<int>(slice));
        if ((ready < 0 && errno == EINTR) || (ready == 0 && left.count() > slice))
            continue;
        if (ready <= 0) {
            error = ready == 0 ? "No password was typed in time" : "Cannot read the password";
            break;
        }
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = "No password was typed";
            break;
        }
        if (c == '\n' || c == '\r')
            lineEnded = true;
        else if (typed.size() < kLongestPassword)
            typed.push_back(c);
    }
    out << '\n' << std::flush;
    DevicePassword password(std::move(typed));
    OPENSSL_cleanse(typed.data(), typed.capacity());
    if (!lineEnded)
        return std::nullopt;
    return password;
}

std::optional<DevicePassword> ObtainDevicePassword(std::string_view deviceName,
                                                   std::optional<DevicePassword>& fromFile,
                                                   std::ostream& err, const std::stop_token& stop) {
    if (fromFile)
        return std::move(*fromFile);
    if (!IsTerminal(STDIN_FILENO)) {
        err << "The device has a password and standard input is no terminal to ask for it: "
               "give it with --password-file FILE\n";
        return std::nullopt;
    }
    std::string error;
    auto typed = PromptPassword(STDIN_FILENO, "Password of " + std::string(deviceName) + ": ", err,
                                error, kPasswordPromptTime, stop);
    if (!typed && !stop.stop_requested())
        err << error << '\n';
    return typed;
}

bool ReadPasswordOption(const std::string& path, std::optional<DevicePassword>& password,
                        std::ostream& err, const std::stop_token& stop) {
    if (path.empty())
        return true;
    std::string error;
    if (path == kStandardInputName) {
        if (IsTerminal(STDIN_FILENO)) {
            // Typed there, the password would show.
            err << "--password-file -: standard input is a terminal, where the password would "
                   "show; leave the option out to be asked for it without echo\n";
            return false;
        }
        password = ReadPasswordInput(error, stop);
    } else {
        password = ReadPasswordFile(path, error);
    }
    if (!password && !stop.stop_requested())
        err << error << '\n';
    return password.has_value();
}

}  // namespace quorvel

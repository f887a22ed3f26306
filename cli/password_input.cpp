#include "cli/password_input.h"

#include <openssl/crypto.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <ostream>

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
        for (std::size_t i = 0; i < kEndingSignals.size(); ++i)
            ::sigaction(kEndingSignals[i], &action, &previous_[i]);
        action.sa_handler = RestoreAndStop;
        ::sigaction(SIGTSTP, &action, &previousStop_);
        active_ = ::tcsetattr(fd, TCSAFLUSH, &g_quiet) == 0;
    }
    ~EchoOff() {
        if (g_terminal < 0)
            return;
        ::tcsetattr(g_terminal, TCSAFLUSH, &g_saved);
        for (std::size_t i = 0; i < kEndingSignals.size(); ++i)
            ::sigaction(kEndingSignals[i], &previous_[i], nullptr);
        ::sigaction(SIGTSTP, &previousStop_, nullptr);
        g_terminal = -1;
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

    bool Active() const { return active_; }

private:
    std::array<struct sigaction, kEndingSignals.size()> previous_{};
    struct sigaction previousStop_ {};
    bool active_ = false;
};

}  // namespace

Password::Password(Password&& other) noexcept : text_(std::move(other.text_)) {
    other.Wipe();
}

Password& Password::operator=(Password&& other) noexcept {
    if (this != &other) {
        Wipe();
        text_ = std::move(other.text_);
        other.Wipe();
    }
    return *this;
}

Password::~Password() {
    Wipe();
}

void Password::Wipe() {
    OPENSSL_cleanse(text_.data(), text_.capacity());
    text_.clear();
}

std::optional<Password> ReadPasswordFile(const std::filesystem::path& path, std::string& error) {
    std::error_code code;
    if (!std::filesystem::is_regular_file(path, code)) {
        error = "Cannot read the password file " + path.string();
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!in || (!std::getline(in, line) && !in.eof())) {
        error = "Cannot read the password file " + path.string();
        return std::nullopt;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    Password read(std::move(line));
    // A short line stays behind in the moved-from string's own buffer.
    OPENSSL_cleanse(line.data(), line.capacity());
    return read;
}

bool IsTerminal(int fd) {
    return ::isatty(fd) == 1;
}

std::optional<Password> PromptPassword(int fd, std::string_view prompt, std::ostream& out,
                                       std::string& error, std::chrono::milliseconds timeout) {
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
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd entry{fd, POLLIN, 0};
        const int ready = left.count() <= 0 ? 0 : ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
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
    Password password(std::move(typed));
    OPENSSL_cleanse(typed.data(), typed.capacity());
    if (!lineEnded)
        return std::nullopt;
    return password;
}

std::optional<Password> ObtainDevicePassword(std::string_view deviceName,
                                             std::optional<Password>& fromFile, std::ostream& err) {
    if (fromFile)
        return std::move(*fromFile);
    if (!IsTerminal(STDIN_FILENO)) {
        err << "The device has a password and standard input is no terminal to ask for it: "
               "give it with --password-file FILE\n";
        return std::nullopt;
    }
    std::string error;
    auto typed =
        PromptPassword(STDIN_FILENO, "Password of " + std::string(deviceName) + ": ", err, error);
    if (!typed)
        err << error << '\n';
    return typed;
}

bool ReadPasswordOption(const std::string& path, std::optional<Password>& password,
                        std::ostream& err) {
    if (path.empty())
        return true;
    std::string error;
    password = ReadPasswordFile(path, error);
    if (!password)
        err << error << '\n';
    return password.has_value();
}

}  // namespace quorvel

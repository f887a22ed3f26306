#pragma once

#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// A typed password: never printed, and wiped from memory when it goes away.
class Password {
public:
    Password() = default;
    explicit Password(std::string text) : text_(std::move(text)) {}
    Password(const Password&) = delete;
    Password& operator=(const Password&) = delete;
    Password(Password&& other) noexcept;
    Password& operator=(Password&& other) noexcept;
    ~Password();

    std::string_view Text() const { return text_; }

private:
    void Wipe();
    std::string text_;
};

// The first line of the file, without its line end; nothing with error
// saying why when it cannot be read.
std::optional<Password> ReadPasswordFile(const std::filesystem::path& path, std::string& error);

// The password of --password-file into password when a path was given.
// False, with the reason written to err, when the file cannot be read.
bool ReadPasswordOption(const std::string& path, std::optional<Password>& password,
                        std::ostream& err);

// True when fd is a terminal someone can type at.
bool IsTerminal(int fd);

// Longest wait for the password to be typed.
inline constexpr std::chrono::seconds kPasswordPromptTime{300};

// Writes prompt to out and reads one line from the terminal fd with its echo
// off. The terminal gets its settings back on every way out, a signal that
// ends the process included. Nothing with error saying why when the input
// ended, failed or did not come in time.
std::optional<Password> PromptPassword(int fd, std::string_view prompt, std::ostream& out,
                                       std::string& error,
                                       std::chrono::milliseconds timeout = kPasswordPromptTime);

// The password of a device that has one: the one read from --password-file
// (taken out of fromFile), else typed at the terminal on standard input.
// Nothing, with the reason written to err, when neither can be had.
std::optional<Password> ObtainDevicePassword(std::string_view deviceName,
                                             std::optional<Password>& fromFile, std::ostream& err);

}  // namespace quorvel

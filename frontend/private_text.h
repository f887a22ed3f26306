#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

namespace quorvel {

// Text that holds passwords, read from a file or a pipe: wiped from memory
// whenever it is let go, also when its buffer grows.
class PrivateText {
public:
    PrivateText() = default;
    PrivateText(const PrivateText&) = delete;
    PrivateText& operator=(const PrivateText&) = delete;
    ~PrivateText() { Wipe(); }

    std::string_view View() const { return {data_.get(), size_}; }
    // The file's mode bits, as stat gives them.
    unsigned Permissions() const { return permissions_; }
    // Why it could not be read, in a few words for a message naming the
    // source: "is a directory", "No such file or directory", ...
    const std::string& Problem() const { return problem_; }
    // True when a stop request ended the read.

private:
    friend class PrivateReader;
    friend bool ReadPrivateText(const std::filesystem::path& path, std::size_t largest,
                                bool firstLineOnly, PrivateText& text, const std::stop_token& stop);

    void Wipe();
    // Room for at least more bytes after the text; false when it cannot be had.
    bool Reserve(std::size_t more);

    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    unsigned permissions_ = 0;
    std::string problem_;
};

// How long a pipe's writer may take: a command behind it may first ask for
// a passphrase of its own.
inline constexpr std::chrono::seconds kPrivateTextPipeDeadline{60};

// Reads a regular file or a pipe to its end, or only until its first line
// end with firstLineOnly, at most largest bytes. A size from stat only
// refuses a file early: files of /proc give 0 and still hold text, and a
// pipe has none. Anything else (a directory, a terminal, a socket) is
// refused without blocking. False with text.Problem() set when it cannot be
// read, is longer, or a pipe's writer neither ends nor finishes the line
// within kPrivateTextPipeDeadline; false with text.Problem() "stopped" when
// stop was requested while the writer was awaited.
bool ReadPrivateText(const std::filesystem::path& path, std::size_t largest, bool firstLineOnly,
                     PrivateText& text, const std::stop_token& stop = {});

// ReadPrivateText of a descriptor the process holds open already (its
// standard input), from where it stands: whatever an earlier reader took
// of it stays taken. A socket is read as a pipe is. With firstLineOnly
// nothing after the line end is taken from it, so a later reader finds the
// rest. The descriptor's flags are left as they are: they are shared with
// every process that holds it.
bool ReadPrivateInput(int fd, std::size_t largest, bool firstLineOnly, PrivateText& text,
                      const std::stop_token& stop = {});

// The rules by which every text that holds passwords is read, a file with
// one password as a map of many: a UTF-8 byte-order mark before the first
// line is skipped (some editors start a file with it); a line holding a NUL
// byte or ending in a carriage return (CRLF line ends) is refused, as
// neither can be told from part of a password. Calls take with each line's
// number (from 1) and its text without the line end, in order, until take
// gives a reason to refuse the line. Returns "line N: reason" for the first
// line refused, or nothing. The line's text is never part of the reason.
std::string ForEachPrivateLine(
    std::string_view text,
    const std::function<std::string(std::size_t number, std::string_view line)>& take);

}  // namespace quorvel

#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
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

private:
    friend bool ReadPrivateText(const std::filesystem::path& path, std::size_t largest,
                                bool firstLineOnly, PrivateText& text);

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

// The standard input of the process, by a path that opens it anew.
inline const std::filesystem::path kStandardInputPath = "/dev/stdin";

// Reads a regular file or a pipe to its end, or only until its first line
// end with firstLineOnly, at most largest bytes. A size from stat only
// refuses a file early: files of /proc give 0 and still hold text, and a
// pipe has none. Anything else (a directory, a terminal, a socket) is
// refused without blocking. False with text.Problem() set when it cannot be
// read, is longer, or a pipe's writer neither ends nor finishes the line
// within kPrivateTextPipeDeadline.
bool ReadPrivateText(const std::filesystem::path& path, std::size_t largest, bool firstLineOnly,
                     PrivateText& text);

}  // namespace quorvel

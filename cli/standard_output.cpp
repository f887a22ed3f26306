#include "cli/standard_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace quorvel {
namespace {

// Holds each of the descriptors 0 to 2 that is not open with /dev/null;
// true when standard output was not. Standard output is held read-only, so
// that a write to it fails rather than vanish.
bool HoldClosedStandardDescriptors() {
    bool outputClosed = false;
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        if (fd == STDOUT_FILENO)
            outputClosed = true;
        const int flags = fd == STDERR_FILENO ? O_WRONLY : O_RDONLY;
        // The lowest free number: fd itself, as the ones below are open.
        const int held = ::open("/dev/null", flags);
        if (held >= 0 && held != fd) {
            ::dup2(held, fd);
            ::close(held);
        }
    }
    return outputClosed;
}

}  // namespace

StandardOutputBuffer::StandardOutputBuffer(int fd, bool closed)
    : fd_(fd), problem_(closed ? "standard output is closed" : "") {}

bool StandardOutputBuffer::WriteAll(const char* text, std::size_t count) {
    if (!problem_.empty())
        return false;
    while (count > 0) {
        const ssize_t put = ::write(fd_, text, count);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            problem_ = std::strerror(put < 0 ? errno : EIO);
            return false;
        }
        text += put;
        count -= static_cast<std::size_t>(put);
    }
    return true;
}

StandardOutputBuffer::int_type StandardOutputBuffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return WriteAll(&byte, 1) ? c : traits_type::eof();
}

std::streamsize StandardOutputBuffer::xsputn(const char* text, std::streamsize count) {
    return WriteAll(text, static_cast<std::size_t>(count)) ? count : 0;
}

std::string OutputProblem(const std::ostream& out) {
    const auto* buffer = dynamic_cast<const StandardOutputBuffer*>(out.rdbuf());
    if (buffer != nullptr && !buffer->Problem().empty())
        return buffer->Problem();
    return std::strerror(EIO);
}

StandardOutput::StandardOutput()
    : buffer_(STDOUT_FILENO, HoldClosedStandardDescriptors()),
      previous_(std::cout.rdbuf(&buffer_)) {}

StandardOutput::~StandardOutput() {
    std::cout.rdbuf(previous_);
}

}  // namespace quorvel

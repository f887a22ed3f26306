#include "frontend/private_text.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "base/file_descriptor.h"
#include "frontend/translation.h"
#include "protocol/exchange_loop.h"

namespace quorvel {
namespace {

std::string KindProblem(mode_t mode) {
    if (S_ISDIR(mode))
        return "is a directory";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "is a device";
    if (S_ISSOCK(mode))
        return "is a socket";
    return "is not a regular file";
}

std::string TooLong(std::size_t largest) {
    return Fill(Tr("OperatorMessages", "is longer than %1 bytes"), {std::to_string(largest)});
}

}  // namespace

void PrivateText::Wipe() {
    if (data_)
        OPENSSL_cleanse(data_.get(), capacity_);
}

bool PrivateText::Reserve(std::size_t more) {
    if (capacity_ - size_ >= more)
        return true;
    const std::size_t wanted = std::max(size_ + more, capacity_ * 2);
    std::unique_ptr<char[]> grown(new (std::nothrow) char[wanted]);
    if (!grown) {
        problem_ = "cannot have the memory to read it";
        return false;
    }
    std::copy_n(data_.get(), size_, grown.get());
    Wipe();
    data_ = std::move(grown);
    capacity_ = wanted;
    return true;
}

// Reads one descriptor for ReadPrivateText and ReadPrivateInput.
class PrivateReader {
public:
    PrivateReader(PrivateText& text, std::size_t largest, bool firstLineOnly,
                  const std::stop_token& stop)
        : text_(text), largest_(largest), firstLineOnly_(firstLineOnly), stop_(stop) {}

    // True when fd is of a kind that may be read; sockets only with
    // socketsToo, as only a descriptor held open already can be one.
    bool Check(int fd, bool socketsToo) {
        if (::fstat(fd, &info_) != 0) {
            text_.problem_ = std::strerror(errno);
            return false;
        }
        if (!S_ISREG(info_.st_mode) && !S_ISFIFO(info_.st_mode) &&
            !(socketsToo && S_ISSOCK(info_.st_mode))) {
            text_.problem_ = KindProblem(info_.st_mode);
            return false;
        }
        text_.permissions_ = info_.st_mode & 07777;
        return true;
    }

    // A regular file longer than the text may be, from its size alone.
    bool TooLongBySize() {
        if (firstLineOnly_ || info_.st_size <= static_cast<off_t>(largest_))
            return false;
        text_.problem_ = TooLong(largest_);
        return true;
    }

    // nonBlocking: fd was opened so by this process, and a read of a pipe
    // with nothing in it returns at once; otherwise a pipe or socket is
    // polled before each read, so that no read waits without a deadline.
    bool Read(int fd, bool nonBlocking) {
        const bool stream = !S_ISREG(info_.st_mode);
        const auto deadline = std::chrono::steady_clock::now() + kPrivateTextPipeDeadline;
        // One byte beyond the size tells a file that is still longer.
        const std::size_t first = std::min(
            std::max<std::size_t>(static_cast<std::size_t>(info_.st_size) + 1, 4096), largest_ + 1);
        bool await = stream && !nonBlocking;
        for (;;) {
            if (await && !Await(fd, deadline))
                return false;
            // Full: as much room again, enough for one byte past the largest text.
            if (text_.size_ == text_.capacity_ &&
                !text_.Reserve(text_.capacity_ == 0
                                   ? first
                                   : std::min(text_.capacity_, largest_ + 1 - text_.size_)))
                return false;
            // Of a pipe or socket, a first line is read a byte at a time:
            // what follows its end is left to whoever reads on.
            const std::size_t room = firstLineOnly_ && stream ? 1 : text_.capacity_ - text_.size_;
            const ssize_t got = ::read(fd, text_.data_.get() + text_.size_, room);
            if (got > 0) {
                await = stream && !nonBlocking;
                const std::string_view added(text_.data_.get() + text_.size_,
                                             static_cast<std::size_t>(got));
                text_.size_ += static_cast<std::size_t>(got);
                if (firstLineOnly_) {
                    const std::size_t end = added.find('\n');
                    if (end != std::string_view::npos) {
                        const std::size_t after = added.size() - end - 1;
                        // A file is left just after the line end.
                        if (after > 0)
                            ::lseek(fd, -static_cast<off_t>(after), SEEK_CUR);
                        text_.size_ -= added.size() - end;
                        return true;
                    }
                }
                if (text_.size_ > largest_) {
                    text_.problem_ = TooLong(largest_);
                    return false;
                }
                continue;
            }
            if (got == 0)
                return true;
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN) {
                text_.problem_ = std::strerror(errno);
                return false;
            }
            // A pipe whose writer has not finished yet.
            await = true;
        }
    }

private:
    // Until fd can be read, in slices that look at the stop request; false
    // with the reason set at the deadline or on a stop request.
    bool Await(int fd, std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            if (stop_.stop_requested()) {
                text_.problem_ = "stopped";
                return false;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                text_.problem_ =
                    Fill(Tr("OperatorMessages", "its writer did not end it within %1 seconds"),
                         {std::to_string(kPrivateTextPipeDeadline.count())});
                return false;
            }
            pollfd ready{fd, POLLIN, 0};
            const auto slice = std::min<std::chrono::milliseconds::rep>(left.count(), kStopSliceMs);
            const int got = ::poll(&ready, 1, static_cast<int>(slice));
            // Data, its end or an error: the read tells which.
            if (got > 0 || (got < 0 && errno != EINTR))
                return true;
        }
    }

    PrivateText& text_;
    std::size_t largest_;
    bool firstLineOnly_;
    const std::stop_token& stop_;
    struct stat info_ {};
};

bool ReadPrivateText(const std::filesystem::path& path, std::size_t largest, bool firstLineOnly,
                     PrivateText& text, const std::stop_token& stop) {
    // Non-blocking: a FIFO nobody writes to reads as empty at once.
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.IsValid()) {
        text.problem_ = std::strerror(errno);
        return false;
    }
    PrivateReader reader(text, largest, firstLineOnly, stop);
    if (!reader.Check(fd.Get(), false) || reader.TooLongBySize())
        return false;
    return reader.Read(fd.Get(), true);
}

bool ReadPrivateInput(int fd, std::size_t largest, bool firstLineOnly, PrivateText& text,
                      const std::stop_token& stop) {
    PrivateReader reader(text, largest, firstLineOnly, stop);
    // Its size says nothing of what is left after where it stands.
    if (!reader.Check(fd, true))
        return false;
    return reader.Read(fd, false);
}

std::string ForEachPrivateLine(
    std::string_view text,
    const std::function<std::string(std::size_t number, std::string_view line)>& take) {
    constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";
    if (text.starts_with(kUtf8ByteOrderMark))
        text.remove_prefix(kUtf8ByteOrderMark.size());
    std::size_t number = 0;
    while (!text.empty()) {
        ++number;
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        std::string why;
        // Neither is taken as part of a password: a device would never
        // accept the password the operator meant.
        if (line.find('\0') != std::string_view::npos)
            why = Tr("OperatorMessages", "it holds a NUL byte");
        else if (!line.empty() && line.back() == '\r')
            why = Tr("OperatorMessages",
                     "it ends in a carriage return (CRLF line ends); save the file with LF line "
                     "ends");
        else
            why = take(number, line);
        if (!why.empty())
            return Fill(Tr("OperatorMessages", "line %1: %2"), {std::to_string(number), why});
    }
    return {};
}

}  // namespace quorvel

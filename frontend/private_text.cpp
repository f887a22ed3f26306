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

#include "frontend/translation.h"
#include "protocol/file_descriptor.h"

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

bool ReadPrivateText(const std::filesystem::path& path, std::size_t largest, bool firstLineOnly,
                     PrivateText& text) {
    // Non-blocking: a FIFO nobody writes to reads as empty at once.
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.IsValid()) {
        text.problem_ = std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) {
        text.problem_ = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode) && !S_ISFIFO(info.st_mode)) {
        text.problem_ = KindProblem(info.st_mode);
        return false;
    }
    if (!firstLineOnly && info.st_size > static_cast<off_t>(largest)) {
        text.problem_ = TooLong(largest);
        return false;
    }
    text.permissions_ = info.st_mode & 07777;

    const auto deadline = std::chrono::steady_clock::now() + kPrivateTextPipeDeadline;
    // One byte beyond the size tells a file that is still longer.
    const std::size_t first = std::min(
        std::max<std::size_t>(static_cast<std::size_t>(info.st_size) + 1, 4096), largest + 1);
    for (;;) {
        // Full: as much room again, enough for one byte past the largest text.
        if (text.size_ == text.capacity_ &&
            !text.Reserve(text.capacity_ == 0 ? first
                                              : std::min(text.capacity_, largest + 1 - text.size_)))
            return false;
        const ssize_t got =
            ::read(fd.Get(), text.data_.get() + text.size_, text.capacity_ - text.size_);
        if (got > 0) {
            const std::string_view added(text.data_.get() + text.size_,
                                         static_cast<std::size_t>(got));
            text.size_ += static_cast<std::size_t>(got);
            if (firstLineOnly) {
                const std::size_t end = added.find('\n');
                if (end != std::string_view::npos) {
                    text.size_ -= added.size() - end;
                    return true;
                }
            }
            if (text.size_ > largest) {
                text.problem_ = TooLong(largest);
                return false;
            }
            continue;
        }
        if (got == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN) {
            text.problem_ = std::strerror(errno);
            return false;
        }
        // A pipe whose writer has not finished yet.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{fd.Get(), POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) == 0) {
            text.problem_ =
                Fill(Tr("OperatorMessages", "its writer did not end it within %1 seconds"),
                     {std::to_string(kPrivateTextPipeDeadline.count())});
            return false;
        }
    }
}

}  // namespace quorvel

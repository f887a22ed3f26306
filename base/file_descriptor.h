/*
 * Move-only owner of one descriptor: a move hands it over and leaves the source at -1, so the
 * source's destructor then closes nothing.
 */
#pragma once

#include <utility>

namespace quorvel {

// Owns a POSIX file descriptor and closes it once.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { Reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    // Closes what this object held before taking over; the self check keeps a self-move from
    // closing its own descriptor.
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            Reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }

    int Get() const { return fd_; }
    bool IsValid() const { return fd_ >= 0; }
    void Reset();

private:
    int fd_ = -1;
};

}  // namespace quorvel

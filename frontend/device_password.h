#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace quorvel {

// A device's password as the operator gave it: never printed, and wiped from
// memory when it goes away or is replaced.
class DevicePassword {
public:
    DevicePassword() = default;
    explicit DevicePassword(std::string text) : text_(std::move(text)) {}
    DevicePassword(const DevicePassword&) = delete;
    DevicePassword& operator=(const DevicePassword&) = delete;
    DevicePassword(DevicePassword&& other) noexcept;
    DevicePassword& operator=(DevicePassword&& other) noexcept;
    ~DevicePassword();

    std::string_view Text() const { return text_; }

private:
    void Wipe();
    std::string text_;
};

// A device takes passwords of at most this many characters.
inline constexpr std::size_t kLongestDevicePassword = 32;

// The first line of the file, without its line end, read by the rules of
// ForEachPrivateLine (a byte-order mark skipped; a NUL byte or a CRLF line
// end refused, naming the line). Nothing with error saying why when it
// cannot be read, is no regular file, or its first line is refused or longer
// than kLongestDevicePassword. Only the file's first bytes are read.
std::optional<DevicePassword> ReadPasswordFile(const std::filesystem::path& path,
                                               std::string& error);

// ReadPasswordFile of the process's standard input (a file, a pipe or a
// socket) from where it stands: its next line, read only as far as its
// line end (or its end). A stop request ends the wait for the writer, with
// an error.
std::optional<DevicePassword> ReadPasswordInput(std::string& error,
                                                const std::stop_token& stop = {});

}  // namespace quorvel

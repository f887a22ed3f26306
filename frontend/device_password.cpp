#include "frontend/device_password.h"

#include <openssl/crypto.h>
#include <unistd.h>

#include "base/regular_file.h"
#include "frontend/private_text.h"
#include "frontend/translation.h"

namespace quorvel {

DevicePassword::DevicePassword(DevicePassword&& other) noexcept : text_(std::move(other.text_)) {
    other.Wipe();
}

DevicePassword& DevicePassword::operator=(DevicePassword&& other) noexcept {
    if (this != &other) {
        Wipe();
        text_ = std::move(other.text_);
        other.Wipe();
    }
    return *this;
}

DevicePassword::~DevicePassword() {
    Wipe();
}

void DevicePassword::Wipe() {
    OPENSSL_cleanse(text_.data(), text_.capacity());
    text_.clear();
}

namespace {

// The password on the first line of text (the rest, if any, is left alone),
// read by the rules of every text that holds passwords. Nothing, with the
// line's fault or "" for a line longer than a password in why.
std::optional<DevicePassword> FirstLinePassword(std::string_view text, std::string& why) {
    text = text.substr(0, text.find('\n'));
    std::string_view first;
    why = ForEachPrivateLine(text, [&first](std::size_t, std::string_view line) {
        first = line;
        return std::string();
    });
    if (!why.empty() || first.size() > kLongestDevicePassword)
        return std::nullopt;
    return DevicePassword{std::string(first)};
}

}  // namespace

std::optional<DevicePassword> ReadPasswordFile(const std::filesystem::path& path,
                                               std::string& error) {
    // Room for a byte-order mark, the longest password and its line end, and
    // one more byte to tell a longer line.
    const FileBytes head = ReadRegularFileHead(path, kLongestDevicePassword + 5);
    if (head.status != FileReadStatus::kOk) {
        error = Fill(Tr("OperatorMessages", "Cannot read the password file %1: %2"),
                     {path.string(), head.problem});
        return std::nullopt;
    }
    const auto bytes = head.Contents();
    std::string why;
    auto password = FirstLinePassword(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), why);
    OPENSSL_cleanse(head.data.get(), head.bufferSize);
    if (password)
        return password;
    error = why.empty()
                ? Fill(Tr("OperatorMessages", "The password in %1 is longer than %2 characters"),
                       {path.string(), std::to_string(kLongestDevicePassword)})
                : Fill(Tr("OperatorMessages", "The password file %1 is malformed: %2"),
                       {path.string(), why});
    return std::nullopt;
}

std::optional<DevicePassword> ReadPasswordInput(std::string& error, const std::stop_token& stop) {
    // Room for a line longer than any password, to tell it apart by its length.
    constexpr std::size_t kLongestLine = 1024;
    PrivateText text;
    if (!ReadPrivateInput(STDIN_FILENO, kLongestLine, true, text, stop)) {
        error = Fill(Tr("OperatorMessages", "Cannot read the password from standard input: %1"),
                     {text.Problem()});
        return std::nullopt;
    }
    std::string why;
    auto password = FirstLinePassword(text.View(), why);
    if (password)
        return password;
    error = why.empty()
                ? Fill(Tr("OperatorMessages",
                          "The password on standard input is longer than %1 characters"),
                       {std::to_string(kLongestDevicePassword)})
                : Fill(Tr("OperatorMessages", "The password on standard input is malformed: %1"),
                       {why});
    return std::nullopt;
}

}  // namespace quorvel

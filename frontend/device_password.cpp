#include "frontend/device_password.h"

#include <openssl/crypto.h>

#include "frontend/private_text.h"
#include "frontend/translation.h"
#include "protocol/regular_file.h"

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

std::optional<DevicePassword> ReadPasswordFile(const std::filesystem::path& path,
                                               std::string& error) {
    // Room for the longest password and its line end, and one more byte to
    // tell a longer line.
    const FileBytes head = ReadRegularFileHead(path, kLongestDevicePassword + 3);
    if (head.status != FileReadStatus::kOk) {
        error = Fill(Tr("OperatorMessages", "Cannot read the password file %1: %2"),
                     {path.string(), head.problem});
        return std::nullopt;
    }
    const auto bytes = head.Contents();
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::size_t end = text.find('\n');
    text = text.substr(0, end);
    if (!text.empty() && text.back() == '\r')
        text.remove_suffix(1);
    DevicePassword password{std::string(text)};
    OPENSSL_cleanse(head.data.get(), head.bufferSize);
    if (password.Text().size() > kLongestDevicePassword) {
        error = Fill(Tr("OperatorMessages", "The password in %1 is longer than %2 characters"),
                     {path.string(), std::to_string(kLongestDevicePassword)});
        return std::nullopt;
    }
    return password;
}

std::optional<DevicePassword> ReadPasswordInput(std::string& error) {
    // Room for a line longer than any password, to tell it apart by its length.
    constexpr std::size_t kLongestLine = 1024;
    PrivateText text;
    if (!ReadPrivateText(kStandardInputPath, kLongestLine, true, text)) {
        error = Fill(Tr("OperatorMessages", "Cannot read the password from standard input: %1"),
                     {text.Problem()});
        return std::nullopt;
    }
    std::string_view line = text.View();
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (line.size() > kLongestDevicePassword) {
        error = Fill(
            Tr("OperatorMessages", "The password on standard input is longer than %1 characters"),
            {std::to_string(kLongestDevicePassword)});
        return std::nullopt;
    }
    return DevicePassword{std::string(line)};
}

}  // namespace quorvel

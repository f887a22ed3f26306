#include "frontend/device_password.h"

#include <openssl/crypto.h>

#include <fstream>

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
    std::error_code code;
    if (!std::filesystem::is_regular_file(path, code)) {
        error = "Cannot read the password file " + path.string();
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!in || (!std::getline(in, line) && !in.eof())) {
        error = "Cannot read the password file " + path.string();
        return std::nullopt;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    DevicePassword read(std::move(line));
    // A short line stays behind in the moved-from string's own buffer.
    OPENSSL_cleanse(line.data(), line.capacity());
    return read;
}

}  // namespace quorvel

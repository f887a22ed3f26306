#include "protocol/protocol_secret.h"

#include <openssl/crypto.h>

#include <cctype>
#include <cstring>

namespace quorvel {
namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

ProtocolSecret::ProtocolSecret(std::span<const std::uint8_t, kSize> bytes) {
    std::memcpy(bytes_.data(), bytes.data(), kSize);
}

ProtocolSecret::ProtocolSecret(const ProtocolSecret& other) : bytes_(other.bytes_) {}

ProtocolSecret& ProtocolSecret::operator=(const ProtocolSecret& other) = default;

ProtocolSecret::~ProtocolSecret() {
    OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

std::optional<ProtocolSecret> ParseProtocolSecret(std::string_view text) {
    std::array<std::uint8_t, ProtocolSecret::kSize> bytes{};
    std::size_t digits = 0;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c)))
            continue;
        const int value = HexValue(c);
        if (value < 0 || digits == ProtocolSecret::kHexDigits) {
            OPENSSL_cleanse(bytes.data(), bytes.size());
            return std::nullopt;
        }
        bytes[digits / 2] = static_cast<std::uint8_t>(bytes[digits / 2] << 4 | value);
        ++digits;
    }
    std::optional<ProtocolSecret> secret;
    if (digits == ProtocolSecret::kHexDigits)
        secret.emplace(std::span<const std::uint8_t, ProtocolSecret::kSize>(bytes));
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return secret;
}

}  // namespace quorvel

#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quorvel {

// The 28-byte value shared with the device firmware and fed to MD5 last in
// every digest of the protocol. It is a key: it is never printed or logged,
// and its bytes are wiped when the object goes away.
class ProtocolSecret {
public:
    static constexpr std::size_t kSize = 28;
    // Hexadecimal digits in a secret file (white space is ignored).
    static constexpr std::size_t kHexDigits = 2 * kSize;

    explicit ProtocolSecret(std::span<const std::uint8_t, kSize> bytes);
    ProtocolSecret(const ProtocolSecret& other);
    ProtocolSecret& operator=(const ProtocolSecret& other);
    ~ProtocolSecret();

    std::span<const std::uint8_t> Bytes() const { return bytes_; }

private:
    std::array<std::uint8_t, kSize> bytes_{};
};

// Parses 56 hexadecimal digits with any white space between them.
std::optional<ProtocolSecret> ParseProtocolSecret(std::string_view text);

}  // namespace quorvel

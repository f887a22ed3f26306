#pragma once

#include <array>
#include <cstdint>

#include "protocol/protocol_secret.h"

namespace quorvel::test {

// A fixed secret for tests; never the value any real device holds.
inline ProtocolSecret TestSecret() {
    std::array<std::uint8_t, ProtocolSecret::kSize> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
    return ProtocolSecret(bytes);
}

// TestSecret as a secret file holds it.
inline constexpr const char* kTestSecretHex =
    "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babb";

}  // namespace quorvel::test

#pragma once

#include <algorithm>
#include <array>

#include "protocol/datagram.h"
#include "protocol/protocol_secret.h"

namespace quorvel {

// A throw-away secret for a benchmark's own client and simulated devices.
inline ProtocolSecret RandomSecret() {
    const Nonce a = MakeNonce();
    const Nonce b = MakeNonce();
    std::array<std::uint8_t, ProtocolSecret::kSize> bytes{};
    std::copy(a.begin(), a.end(), bytes.begin());
    std::copy_n(b.begin(), bytes.size() - a.size(), bytes.begin() + a.size());
    return ProtocolSecret(bytes);
}

}  // namespace quorvel

#include "protocol/datagram.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace quorvel {
namespace {

std::span<const std::uint8_t> AsBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool FillFromSystem(std::span<std::uint8_t> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        const ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        filled += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

void SealDatagram(std::span<std::uint8_t> datagram, const ProtocolSecret& secret) {
    if (datagram.size() < kDigestSize)
        return;
    const std::size_t covered = datagram.size() - kDigestSize;
    const Md5Digest digest = ComputeMd5({datagram.first(covered), secret.Bytes()});
    std::copy(digest.begin(), digest.end(),
              datagram.begin() + static_cast<std::ptrdiff_t>(covered));
}

bool DigestMatches(std::span<const std::uint8_t> datagram, const ProtocolSecret& secret) {
    if (datagram.size() < kDigestSize || !Md5Available())
        return false;
    const std::size_t covered = datagram.size() - kDigestSize;
    const Md5Digest digest = ComputeMd5({datagram.first(covered), secret.Bytes()});
    return CRYPTO_memcmp(digest.data(), datagram.data() + covered, kDigestSize) == 0;
}

Md5Digest PasswordProof(std::string_view password, const Nonce& nonce,
                        const ProtocolSecret& secret) {
    return ComputeMd5({AsBytes(password), nonce, secret.Bytes()});
}

bool SystemRandom(std::span<std::uint8_t> bytes) {
    // getrandom only fails on kernels without it; OpenSSL's generator,
    // seeded from the same source, stands in then.
    return FillFromSystem(bytes) || RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) == 1;
}

Nonce MakeNonce(RandomSource source) {
    Nonce nonce{};
    if (!source(nonce)) {
        std::fputs(
            "No random bytes for a nonce: the system's generator and OpenSSL's both "
            "failed\n",
            stderr);
        std::abort();
    }
    return nonce;
}

void UncoverSearchReply(std::span<std::uint8_t, kSearchReplySize> reply, const Nonce& requestNonce,
                        const ProtocolSecret& secret) {
    for (std::size_t block = 0; block < 4; ++block) {
        const auto keyInput = std::span<const std::uint8_t>(reply).subspan(
            kSearchReplyNonceOffset + kNonceSize * block, kNonceSize);
        const Md5Digest key = ComputeMd5({keyInput, requestNonce, secret.Bytes()});
        const std::size_t start = kSearchReplyRecordOffset + kNonceSize * block;
        for (std::size_t i = 0; i < kNonceSize; ++i)
            reply[start + i] ^= key[i];
    }
}

}  // namespace quorvel

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "protocol/md5.h"
#include "protocol/protocol_secret.h"

namespace quorvel {

// The device's challenge that opens an upload: C1 proves the password, C2
// seeds the keystream.
inline constexpr std::size_t kChallengeSize = 256;
inline constexpr std::size_t kChallengeHalf = kChallengeSize / 2;
inline constexpr std::size_t kAnswerSize = 16;

// MD5(C1 | secret | 0x00 | password characters); the password is the empty
// text for a device without one.
Md5Digest UploadAnswer(std::span<const std::uint8_t, kChallengeHalf> c1,
                       const ProtocolSecret& secret, std::string_view password);

// The keystream an upload's body travels under: K0 = MD5(C2 | secret | 0),
// K(j+1) = MD5(K(j) | secret | (j+1) mod 256), block j of 16 bytes XORed
// with K(j). Both ends run one; the same call scrambles and descrambles.
class UploadKeystream {
public:
    UploadKeystream(std::span<const std::uint8_t, kChallengeHalf> c2, const ProtocolSecret& secret);
    UploadKeystream(const UploadKeystream&) = delete;
    UploadKeystream& operator=(const UploadKeystream&) = delete;
    ~UploadKeystream();

    // XORs the next bytes of the stream into bytes. Calls may split the
    // stream anywhere.
    void Apply(std::span<std::uint8_t> bytes) { Apply(bytes, bytes); }
    // The same, reading from and writing the result to to, so that the
    // source can stay untouched; to must be as long as from.
    void Apply(std::span<const std::uint8_t> from, std::span<std::uint8_t> to);

private:
    void NextKey();

    // What the next key is made of, laid out once so that each key costs one
    // digest update: the current key, the secret, the counter byte.
    static constexpr std::size_t kKeyEnd = 16;
    static constexpr std::size_t kCounterAt = kKeyEnd + ProtocolSecret::kSize;
    std::array<std::uint8_t, kCounterAt + 1> chain_{};
    Md5 md5_;
    std::size_t used_ = 0;  // bytes of the current key already applied
};

}  // namespace quorvel

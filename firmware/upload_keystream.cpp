#include "firmware/upload_keystream.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace quorvel {

Md5Digest UploadAnswer(std::span<const std::uint8_t, kChallengeHalf> c1,
                       const ProtocolSecret& secret, std::string_view password) {
    Md5 md5;
    md5.Add(c1);
    md5.Add(secret.Bytes());
    md5.Add(std::uint8_t{0});
    md5.Add(std::span(reinterpret_cast<const std::uint8_t*>(password.data()), password.size()));
    return md5.Finish();
}

UploadKeystream::UploadKeystream(std::span<const std::uint8_t, kChallengeHalf> c2,
                                 const ProtocolSecret& secret) {
    const auto secretBytes = secret.Bytes();
    std::copy(secretBytes.begin(), secretBytes.end(), chain_.begin() + kKeyEnd);
    md5_.Add(c2);
    md5_.Add(secretBytes);
    md5_.Add(std::uint8_t{0});
    const Md5Digest first = md5_.Finish();
    std::copy(first.begin(), first.end(), chain_.begin());
}

UploadKeystream::~UploadKeystream() {
    OPENSSL_cleanse(chain_.data(), chain_.size());
}

void UploadKeystream::NextKey() {
    ++chain_[kCounterAt];  // wraps from 255 to 0
    md5_.Start();
    md5_.Add(chain_);
    const Md5Digest next = md5_.Finish();
    std::copy(next.begin(), next.end(), chain_.begin());
    used_ = 0;
}

void UploadKeystream::Apply(std::span<const std::uint8_t> from, std::span<std::uint8_t> to) {
    const std::size_t length = std::min(from.size(), to.size());
    std::size_t offset = 0;
    while (offset < length) {
        if (used_ == kKeyEnd)
            NextKey();
        const std::size_t n = std::min(kKeyEnd - used_, length - offset);
        for (std::size_t i = 0; i < n; ++i)
            to[offset + i] = static_cast<std::uint8_t>(from[offset + i] ^ chain_[used_ + i]);
        used_ += n;
        offset += n;
    }
}

}  // namespace quorvel

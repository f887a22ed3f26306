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
                                 const ProtocolSecret& secret)
    : secret_(secret) {
    md5_.Add(c2);
    md5_.Add(secret_.Bytes());
    md5_.Add(counter_);
    key_ = md5_.Finish();
}

UploadKeystream::~UploadKeystream() {
    OPENSSL_cleanse(key_.data(), key_.size());
}

void UploadKeystream::NextKey() {
    ++counter_;  // wraps from 255 to 0
    md5_.Start();
    md5_.Add(key_);
    md5_.Add(secret_.Bytes());
    md5_.Add(counter_);
    key_ = md5_.Finish();
    used_ = 0;
}

void UploadKeystream::Apply(std::span<std::uint8_t> bytes) {
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        if (used_ == key_.size())
            NextKey();
        const std::size_t n = std::min(key_.size() - used_, bytes.size() - offset);
        for (std::size_t i = 0; i < n; ++i)
            bytes[offset + i] ^= key_[used_ + i];
        used_ += n;
        offset += n;
    }
}

}  // namespace quorvel

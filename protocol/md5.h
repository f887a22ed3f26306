#pragma once

#include <array>
#include <cstdint>
#include <span>

struct evp_md_ctx_st;

namespace quorvel {

using Md5Digest = std::array<std::uint8_t, 16>;

// Incremental MD5 over OpenSSL's EVP interface. The algorithm is fetched once
// per process and a context is reused across digests: the firmware upload
// computes one small digest per 16 body bytes, so per-digest set-up matters.
class Md5 {
public:
    Md5();
    ~Md5();
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;
    Md5(Md5&& other) noexcept;
    Md5& operator=(Md5&& other) noexcept;

    void Start();
    void Add(std::span<const std::uint8_t> bytes);
    void Add(std::uint8_t byte) { Add(std::span<const std::uint8_t>(&byte, 1)); }
    Md5Digest Finish();

private:
    evp_md_ctx_st* context_ = nullptr;
};

// False when this OpenSSL offers no MD5 (for example a FIPS-only set-up).
// Without it no digest can be trusted, so callers refuse to run.
bool Md5Available();

// One-shot digest of the concatenated pieces, on a context kept per thread.
Md5Digest ComputeMd5(std::initializer_list<std::span<const std::uint8_t>> pieces);

}  // namespace quorvel

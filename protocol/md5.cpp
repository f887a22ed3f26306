#include "protocol/md5.h"

#include <openssl/evp.h>

#include <memory>
#include <utility>

namespace quorvel {
namespace {

struct MdDeleter {
    void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};

const EVP_MD* Md5Algorithm() {
    static const std::unique_ptr<EVP_MD, MdDeleter> md(EVP_MD_fetch(nullptr, "MD5", nullptr));
    return md.get();
}

}  // namespace

Md5::Md5() : context_(EVP_MD_CTX_new()) {
    Start();
}

Md5::~Md5() {
    EVP_MD_CTX_free(context_);
}

Md5::Md5(Md5&& other) noexcept : context_(std::exchange(other.context_, nullptr)) {}

Md5& Md5::operator=(Md5&& other) noexcept {
    std::swap(context_, other.context_);
    return *this;
}

void Md5::Start() {
    if (context_ != nullptr && Md5Algorithm() != nullptr)
        EVP_DigestInit_ex2(context_, Md5Algorithm(), nullptr);
}

void Md5::Add(std::span<const std::uint8_t> bytes) {
    if (context_ != nullptr && !bytes.empty())
        EVP_DigestUpdate(context_, bytes.data(), bytes.size());
}

Md5Digest Md5::Finish() {
    Md5Digest digest{};
    if (context_ != nullptr && Md5Algorithm() != nullptr)
        EVP_DigestFinal_ex(context_, digest.data(), nullptr);
    return digest;
}

bool Md5Available() {
    return Md5Algorithm() != nullptr;
}

Md5Digest ComputeMd5(std::initializer_list<std::span<const std::uint8_t>> pieces) {
    thread_local Md5 md5;
    md5.Start();
    for (auto piece : pieces)
        md5.Add(piece);
    return md5.Finish();
}

}  // namespace quorvel

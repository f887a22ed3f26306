#include "firmware/upload_keystream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "image_files.h"
#include "support/test_secret.h"

namespace quorvel {
namespace {

using test::PatternBytes;
using test::TestSecret;

using Half = std::array<std::uint8_t, kChallengeHalf>;

Half HalfOf(std::uint32_t seed) {
    Half half{};
    const auto bytes = PatternBytes(half.size(), seed);
    std::copy(bytes.begin(), bytes.end(), half.begin());
    return half;
}

std::span<const std::uint8_t> One(const std::uint8_t& byte) {
    return {&byte, 1};
}

// The keystream itself: the stream applied to zeros.
std::vector<std::uint8_t> Stream(const Half& c2, std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    UploadKeystream keystream(c2, TestSecret());
    keystream.Apply(bytes);
    return bytes;
}

Md5Digest BlockKey(const std::vector<std::uint8_t>& stream, std::size_t block) {
    Md5Digest key{};
    std::copy_n(stream.begin() + static_cast<long>(16 * block), 16, key.begin());
    return key;
}

TEST(UploadKeystream, EachKeyHashesThePreviousOneTheSecretAndTheBlockCounter) {
    const Half c2 = HalfOf(2);
    const ProtocolSecret held = TestSecret();
    const auto secret = held.Bytes();
    const auto stream = Stream(c2, 3 * 16);
    const std::uint8_t zero = 0, one = 1, two = 2;
    const Md5Digest k0 = ComputeMd5({c2, secret, One(zero)});
    const Md5Digest k1 = ComputeMd5({k0, secret, One(one)});
    const Md5Digest k2 = ComputeMd5({k1, secret, One(two)});
    EXPECT_EQ(BlockKey(stream, 0), k0);
    EXPECT_EQ(BlockKey(stream, 1), k1);
    EXPECT_EQ(BlockKey(stream, 2), k2);
}

TEST(UploadKeystream, CounterWrapsSoBlock256UsesByteZeroAgain) {
    const Half c2 = HalfOf(3);
    const ProtocolSecret held = TestSecret();
    const auto secret = held.Bytes();
    const auto stream = Stream(c2, 258 * 16);
    const std::uint8_t zero = 0, one = 1;
    EXPECT_EQ(BlockKey(stream, 256), ComputeMd5({BlockKey(stream, 255), secret, One(zero)}));
    EXPECT_EQ(BlockKey(stream, 257), ComputeMd5({BlockKey(stream, 256), secret, One(one)}));
}

TEST(UploadKeystream, SplittingTheStreamAnywhereChangesNothing) {
    const Half c2 = HalfOf(4);
    const auto plain = PatternBytes(1000, 8);
    auto whole = plain;
    UploadKeystream(c2, TestSecret()).Apply(whole);

    auto pieces = plain;
    UploadKeystream keystream(c2, TestSecret());
    std::size_t offset = 0;
    for (const std::size_t n : {0u, 1u, 15u, 16u, 17u, 3u, 100u, 848u}) {
        keystream.Apply(std::span(pieces).subspan(offset, n));
        offset += n;
    }
    ASSERT_EQ(offset, plain.size());
    EXPECT_EQ(pieces, whole);

    // XOR is its own inverse: the device's stream restores the plain body.
    UploadKeystream(c2, TestSecret()).Apply(whole);
    EXPECT_EQ(whole, plain);
}

TEST(UploadAnswer, ProvesThePasswordOverC1TheSecretAndCounterZero) {
    const Half c1 = HalfOf(5);
    const ProtocolSecret held = TestSecret();
    const auto secret = held.Bytes();
    const std::uint8_t zero = 0;
    EXPECT_EQ(UploadAnswer(c1, TestSecret(), ""), ComputeMd5({c1, secret, One(zero)}));
    const std::string password = "p4ss word";
    const std::span<const std::uint8_t> characters(
        reinterpret_cast<const std::uint8_t*>(password.data()), password.size());
    EXPECT_EQ(UploadAnswer(c1, TestSecret(), password),
              ComputeMd5({c1, secret, One(zero), characters}));
}

}  // namespace
}  // namespace quorvel

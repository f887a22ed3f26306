/*
 * Tests the sealing and hiding helpers: SealDatagram and DigestMatches for the trailing MD5
 * digest, PasswordProof, MakeNonce with its random source, and UncoverSearchReply followed by
 * DecodeDeviceRecord for a search reply. Expected values are recomputed with ComputeMd5 over the
 * listed parts in order, which fixes exactly which bytes enter each digest and in what sequence.
 */
#include "protocol/datagram.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "support/device_replies.h"
#include "support/test_secret.h"

namespace quorvel {
namespace {

using test::TestSecret;

// A fixed nonce of bytes 1 to 16 keeps the expected digests reproducible.
Nonce CountingNonce() {
    Nonce nonce{};
    for (std::size_t i = 0; i < nonce.size(); ++i)
        nonce[i] = static_cast<std::uint8_t>(i + 1);
    return nonce;
}

TEST(Datagram, SealedDatagramPassesAndAnyChangedByteFails) {
    // In a search request the digest sits at byte 20 and covers the first 20 bytes. Flipping one
    // bit anywhere, appending a byte, or cutting to 15 bytes must each fail.
    std::vector<std::uint8_t> datagram(kSearchRequestSize, 0);
    datagram[1] = REQ_SEARCH;
    SealDatagram(datagram, TestSecret());
    const Md5Digest expected =
        ComputeMd5({std::span<const std::uint8_t>(datagram).first(20), TestSecret().Bytes()});
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), datagram.begin() + 20));
    EXPECT_TRUE(DigestMatches(datagram, TestSecret()));

    for (std::size_t i = 0; i < datagram.size(); ++i) {
        auto damaged = datagram;
        damaged[i] ^= 0x01;
        EXPECT_FALSE(DigestMatches(damaged, TestSecret())) << "byte " << i;
    }
    auto longer = datagram;
    longer.push_back(0);
    EXPECT_FALSE(DigestMatches(longer, TestSecret()));
    EXPECT_FALSE(DigestMatches(std::span<const std::uint8_t>(datagram).first(15), TestSecret()));
}

TEST(Datagram, PasswordProofCoversPasswordNonceAndSecret) {
    const Nonce nonce = CountingNonce();
    // An empty password adds no bytes, so the proof is the MD5 of the nonce and then the secret. A
    // password's bytes come first.
    EXPECT_EQ(PasswordProof("", nonce, TestSecret()), ComputeMd5({nonce, TestSecret().Bytes()}));
    const std::string_view password = "admin";
    const auto passwordBytes =
        std::span(reinterpret_cast<const std::uint8_t*>(password.data()), password.size());
    EXPECT_EQ(PasswordProof(password, nonce, TestSecret()),
              ComputeMd5({passwordBytes, nonce, TestSecret().Bytes()}));
    // With a fresh nonce the same password gives a different proof.
    EXPECT_NE(PasswordProof("admin", nonce, TestSecret()),
              PasswordProof("admin", MakeNonce(), TestSecret()));
}

// CountingBytes fills the buffer with 1, 2, 3, … and reports success. NoBytes reports failure
// without writing.
bool CountingBytes(std::span<std::uint8_t> bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i + 1);
    return true;
}

bool NoBytes(std::span<std::uint8_t>) {
    return false;
}

TEST(Datagram, ANonceIsTheRandomSourcesBytes) {
    // The nonce is exactly the bytes the source wrote, with no further mixing.
    EXPECT_EQ(MakeNonce(CountingBytes),
              (Nonce{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
}

TEST(DatagramDeathTest, ARandomSourceThatFailsEndsTheProcessWithAMessage) {
    // A failed source does not yield a nonce: the process ends, and the message is matched by
    // EXPECT_DEATH.
    EXPECT_DEATH(MakeNonce(NoBytes), "No random bytes for a nonce");
}

TEST(Datagram, NoncesDoNotRepeat) {
    std::set<Nonce> seen;
    // insert reports false on a repeat, so each of the 1000 nonces must be new.
    for (int i = 0; i < 1000; ++i)
        EXPECT_TRUE(seen.insert(MakeNonce()).second);
}

TEST(Datagram, UncoveringTouchesOnlyTheHiddenPartOfTheRecord) {
    const Nonce nonce = CountingNonce();
    // Filling each byte with its own index makes every byte distinguishable; the nonce echo then
    // goes at kSearchReplyNonceOffset.
    std::array<std::uint8_t, kSearchReplySize> reply{};
    for (std::size_t i = 0; i < reply.size(); ++i)
        reply[i] = static_cast<std::uint8_t>(i);
    std::copy(nonce.begin(), nonce.end(), reply.begin() + kSearchReplyNonceOffset);
    const auto before = reply;

    UncoverSearchReply(reply, nonce, TestSecret());

    // Block 0 is keyed by the nonce echo, which equals the nonce.
    const Md5Digest block0 = ComputeMd5({nonce, nonce, TestSecret().Bytes()});
    // Bytes 4 to 19 are XORed with block 0's digest.
    for (std::size_t i = 0; i < 16; ++i)
        EXPECT_EQ(reply[4 + i], before[4 + i] ^ block0[i]);
    // Block 3 covers bytes 52 to 67 and is keyed by bytes 120 to 135 of the reply as received,
    // then the nonce, then the secret. Blocks 1 and 2 are not checked one by one.
    const Md5Digest block3 = ComputeMd5(
        {std::span<const std::uint8_t>(before).subspan(120, 16), nonce, TestSecret().Bytes()});
    for (std::size_t i = 0; i < 16; ++i)
        EXPECT_EQ(reply[52 + i], before[52 + i] ^ block3[i]);
    // Only bytes 4 to 67 may change; everything else stays as received.
    for (std::size_t i = 0; i < reply.size(); ++i) {
        if (i < 4 || i >= 68) {
            EXPECT_EQ(reply[i], before[i]) << "byte " << i;
        }
    }
    // A second pass restores the original, because the keys come from bytes the first pass left
    // alone and XOR with the same stream undoes itself.
    UncoverSearchReply(reply, nonce, TestSecret());
    EXPECT_EQ(reply, before);
}

TEST(Datagram, ReplyBuiltByADeviceDecodesToItsRecord) {
    const Nonce nonce = MakeNonce();
    // The name, MAC tail, address, port count and password word go into a record that the reply
    // builder then seals and hides.
    const DeviceRecord record = test::MakeRecord("Quorvel-1", 7, {127, 0, 0, 11}, 32, 1);
    auto reply = test::SearchReply(record, nonce, TestSecret());
    ASSERT_TRUE(DigestMatches(reply, TestSecret()));
    UncoverSearchReply(std::span<std::uint8_t, kSearchReplySize>(reply.data(), kSearchReplySize),
                       nonce, TestSecret());
    // The 68-byte record starts at byte 4, so its last four bytes (reply bytes 68 to 71) were
    // never hidden.
    EXPECT_EQ(DecodeDeviceRecord(std::span<const std::uint8_t, 68>(reply.data() + 4, 68)), record);
}

}  // namespace
}  // namespace quorvel

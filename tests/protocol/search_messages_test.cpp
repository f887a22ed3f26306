/*
 * Checks the search request and reply encoders byte by byte against fixed offsets. It also checks
 * that the reply's record is masked and can be unmasked, that a reply survives an encode and
 * decode round trip, and that decoding refuses anything that is not a whole, correctly sealed
 * reply. A request is 36 bytes: a 4-byte header, the nonce, then an MD5 digest of the first 20
 * bytes followed by the secret. A reply is 152 bytes: a header, a 68-byte record, the nonce echo,
 * 48 key bytes and a trailing digest.
 */
#include "protocol/search_messages.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/command_replies.h"
#include "support/exchange_values.h"
#include "support/test_secret.h"

namespace quorvel {
namespace {

using test::BytesAt;
using test::kNonce;
using test::Resealed;
using test::TestSecret;

// Gives every record and key byte its own value (0x40 to 0x83 and 0x90 to 0xBF), so a field placed
// at the wrong offset shows up as a mismatch.
SearchReply SomeReply() {
    SearchReply reply;
    for (std::size_t i = 0; i < reply.record.size(); ++i)
        reply.record[i] = static_cast<std::uint8_t>(0x40 + i);
    reply.nonce = kNonce;
    for (std::size_t i = 0; i < reply.keys.size(); ++i)
        reply.keys[i] = static_cast<std::uint8_t>(0x90 + i);
    return reply;
}

// The client, the simulator and the tests all take these encoders, so the
// layouts are checked here against literal offsets.
TEST(SearchMessages, RequestLayout) {
    const auto request = EncodeSearchRequest({true, kNonce}, TestSecret());
    // The fourth header byte is 16, which is 36 minus the 4-byte header and the 16-byte digest.
    ASSERT_EQ(request.size(), 36u);
    EXPECT_EQ(BytesAt<4>(request, 0), (std::array<std::uint8_t, 4>{0x80, 1, 0, 16}));
    EXPECT_EQ(BytesAt<16>(request, 4), kNonce);
    EXPECT_EQ(BytesAt<16>(request, 20),
              ComputeMd5({std::span(request).first(20), TestSecret().Bytes()}));
    // The first header byte carries the request's flag: 0x80 when it is true and 0 when it is
    // false.
    EXPECT_EQ(EncodeSearchRequest({false, kNonce}, TestSecret())[0], 0);
}

TEST(SearchMessages, ReplyLayoutCoversOnlyTheRecord) {
    const SearchReply fields = SomeReply();
    const auto reply = EncodeSearchReply(fields, TestSecret());
    ASSERT_EQ(reply.size(), 152u);
    // The length byte is 132, which is 152 minus 4 header bytes and 16 digest bytes.
    EXPECT_EQ(BytesAt<4>(reply, 0), (std::array<std::uint8_t, 4>{0, 2, 0, 132}));
    EXPECT_EQ(BytesAt<16>(reply, 72), kNonce);
    EXPECT_EQ(BytesAt<48>(reply, 88), fields.keys);
    // The digest covers the masked record as sent, not the plain one.
    EXPECT_EQ(BytesAt<16>(reply, 136),
              ComputeMd5({std::span(reply).first(136), TestSecret().Bytes()}));
    // Block 0 of the record is keyed by the nonce echo and the request's nonce.
    const Md5Digest key0 = ComputeMd5({kNonce, kNonce, TestSecret().Bytes()});
    for (std::size_t i = 0; i < 16; ++i)
        EXPECT_EQ(reply[4 + i], fields.record[i] ^ key0[i]) << "byte " << 4 + i;
    // Unmasking works in place on a fixed-size span and needs the request's nonce to rebuild the
    // keys.
    auto uncovered = reply;
    UncoverSearchReply(std::span<std::uint8_t, kSearchReplySize>(uncovered.data(), 152), kNonce,
                       TestSecret());
    EXPECT_EQ(BytesAt<68>(uncovered, 4), fields.record);
}

TEST(SearchMessages, ReplyRoundTrip) {
    EXPECT_EQ(DecodeSearchReply(EncodeSearchReply(SomeReply(), TestSecret()), TestSecret()),
              SomeReply());
}

TEST(SearchMessages, ReplyDecodesOnlyWholeAndSealed) {
    const auto good = EncodeSearchReply(SomeReply(), TestSecret());
    auto longer = good;
    longer.push_back(0);
    auto retyped = good;
    retyped[1] = RSP_DONE;
    auto damaged = good;
    // Byte 40 lies inside the record, which spans bytes 4 to 71. This case keeps its original
    // trailer, so the digest no longer matches.
    damaged[40] ^= 1;
    const struct {
        const char* what;
        std::vector<std::uint8_t> datagram;
    } cases[] = {
        {"151 bytes", Resealed({good.begin(), good.end() - 1})},
        {"153 bytes", Resealed(longer)},
        {"another type", Resealed(retyped)},
        {"a record byte changed", damaged},
        {"another secret",
         Resealed(good, ProtocolSecret(std::array<std::uint8_t, ProtocolSecret::kSize>{}))},
        {"a search request", EncodeSearchRequest({true, kNonce}, TestSecret())},
        {"empty", {}},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(DecodeSearchReply(c.datagram, TestSecret())) << c.what;
}

}  // namespace
}  // namespace quorvel

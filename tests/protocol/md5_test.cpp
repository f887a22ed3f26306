/*
 * Checks the MD5 digest against the known digests of four inputs, then checks that one context fed
 * in pieces, an empty piece among them, gives the digest of the joined text and that Start resets
 * it for a second message.
 */
#include "protocol/md5.h"

#include <gtest/gtest.h>

#include <string_view>

namespace quorvel {
namespace {

// Writes each byte as two lowercase hex digits, high four bits first, so 0x9a becomes "9a" and a
// 16-byte digest becomes 32 characters.
std::string Hex(const Md5Digest& digest) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (auto byte : digest) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// Views the text's characters as bytes without copying, so the span is valid only while the text
// it views lives.
std::span<const std::uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Md5, MatchesTheReferenceVectors) {
    const std::pair<std::string_view, std::string_view> vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [input, expected] : vectors)
        EXPECT_EQ(Hex(ComputeMd5({Bytes(input)})), expected) << input;
}

TEST(Md5, PiecesDigestAsTheirConcatenationAndTheContextIsReusable) {
    Md5 md5;
    md5.Add(Bytes("message "));
    md5.Add(Bytes(""));
    md5.Add(Bytes("digest"));
    EXPECT_EQ(Hex(md5.Finish()), "f96b697d7cb7938d525a2f31aaf161d0");
    md5.Start();
    md5.Add(Bytes("abc"));
    EXPECT_EQ(Hex(md5.Finish()), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
}  // namespace quorvel

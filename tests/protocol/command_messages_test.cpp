/*
 * Checks the command datagrams byte by byte. Login and command replies are compared with literal
 * offsets. Requests laid out by hand go through DecodeCommandRequest and back through
 * EncodeCommandRequest. A table of good, resized, damaged and foreign-secret replies is run
 * against both reply decoders. Each message is sealed with TestSecret: its last 16 bytes are the
 * MD5 of every byte before them followed by the secret's bytes, as the digest checks below
 * recompute. The table expects a reply decoder to accept a datagram only when it has its own
 * kind's length and that digest matches.
 */
#include "protocol/command_messages.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/command_replies.h"
#include "support/exchange_values.h"
#include "support/test_secret.h"

namespace quorvel {
namespace {

using test::BytesAt;
using test::kAddress;
using test::kMac;
using test::kNonce;
using test::kTicket;
using test::Resealed;
using test::TestSecret;

// Any 16 bytes would do here: they are only checked to land at byte 48 of a hand-made request and
// to come back as the decoded proof field.
constexpr Md5Digest kProof{0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8,
                           0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xB0};

// The client and the simulator both take their replies from these encoders,
// so the layout is checked here against literal offsets.
TEST(CommandMessages, LoginGrantLayout) {
    // A grant is 64 bytes: four header bytes, the MAC at 4 followed by two zero bytes, the address
    // at 12, the nonce at 16, the ticket at 32, and the digest of the first 48 bytes at 48.
    const auto grant = EncodeLoginReply({kMac, kAddress, kNonce, kTicket}, TestSecret());
    ASSERT_EQ(grant.size(), 64u);
    // Byte 1 carries the message type and byte 3 the length less 20: here 64 − 20 = 44, and the
    // short reply below has 48 − 20 = 28.
    EXPECT_EQ(BytesAt<4>(grant, 0), (std::array<std::uint8_t, 4>{0, 4, 0, 44}));
    EXPECT_EQ(BytesAt<6>(grant, 4), kMac);
    EXPECT_EQ(BytesAt<2>(grant, 10), (std::array<std::uint8_t, 2>{}));
    EXPECT_EQ(BytesAt<4>(grant, 12), kAddress);
    EXPECT_EQ(BytesAt<16>(grant, 16), kNonce);
    EXPECT_EQ(BytesAt<16>(grant, 32), kTicket);
    EXPECT_EQ(BytesAt<16>(grant, 48),
              ComputeMd5({std::span(grant).first(48), TestSecret().Bytes()}));
}

TEST(CommandMessages, ShortReplyLayout) {
    // The short reply has no ticket, so its digest moves up to byte 32 and covers only the first
    // 32 bytes.
    const auto reply = EncodeCommandReply({RSP_DENIED, kMac, kAddress, kNonce}, TestSecret());
    ASSERT_EQ(reply.size(), 48u);
    EXPECT_EQ(BytesAt<4>(reply, 0), (std::array<std::uint8_t, 4>{0, 10, 0, 28}));
    EXPECT_EQ(BytesAt<6>(reply, 4), kMac);
    EXPECT_EQ(BytesAt<2>(reply, 10), (std::array<std::uint8_t, 2>{}));
    EXPECT_EQ(BytesAt<4>(reply, 12), kAddress);
    EXPECT_EQ(BytesAt<16>(reply, 16), kNonce);
    EXPECT_EQ(BytesAt<16>(reply, 32),
              ComputeMd5({std::span(reply).first(32), TestSecret().Bytes()}));
}

// size is the whole datagram including the trailing digest; newAddress and portMask are what the
// decoder must read out of the argument bytes.
struct HandMadeCommand {
    const char* what;
    MessageType type;
    std::size_t size;
    std::vector<std::uint8_t> argument;  // at byte 64
    Ipv4Bytes newAddress;
    std::uint32_t portMask;
};

void PrintTo(const HandMadeCommand& c, std::ostream* out) {
    *out << c.what << " (type " << int{c.type} << ", " << c.size << " bytes)";
}

class DecodeHandMadeCommand : public testing::TestWithParam<HandMadeCommand> {};

// Requests laid out by hand, as a client other than ours might send them.
TEST_P(DecodeHandMadeCommand, ReadsEveryField) {
    const HandMadeCommand& c = GetParam();
    // Offsets 0 to 47 match a grant, with the proof at 48 and the argument at 64. SealDatagram
    // then fills the last 16 bytes with the digest, so SetIp needs 64 + 4 + 16 = 84 bytes and
    // Reboot 64 + 16 = 80.
    std::vector<std::uint8_t> datagram(c.size, 0);
    datagram[0] = 0x80;
    datagram[1] = c.type;
    // The length byte follows the same rule as the replies: 84 − 20 = 64, 80 − 20 = 60.
    datagram[3] = static_cast<std::uint8_t>(c.size - 20);
    std::copy(kMac.begin(), kMac.end(), datagram.begin() + 4);
    std::copy(kAddress.begin(), kAddress.end(), datagram.begin() + 12);
    std::copy(kNonce.begin(), kNonce.end(), datagram.begin() + 16);
    std::copy(kTicket.begin(), kTicket.end(), datagram.begin() + 32);
    std::copy(kProof.begin(), kProof.end(), datagram.begin() + 48);
    std::copy(c.argument.begin(), c.argument.end(), datagram.begin() + 64);
    SealDatagram(datagram, TestSecret());

    const auto decoded = DecodeCommandRequest(datagram, TestSecret());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, (CommandRequest{c.type, true, kMac, kAddress, kNonce, kTicket, kProof,
                                        c.newAddress, c.portMask}));
    // Re-encoding must reproduce every byte, digest included, so the decoder keeps everything the
    // encoder needs.
    EXPECT_EQ(EncodeCommandRequest(*decoded, TestSecret()), datagram);
}

// KillPorts sends 00 00 80 05 and expects mask 0x8005, so the argument is read big-endian. Reboot
// carries no argument and expects a zero address and mask.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeHandMadeCommand,
    testing::Values(HandMadeCommand{"SetIp", REQ_SET_IP, 84, {10, 0, 0, 50}, {10, 0, 0, 50}, 0},
                    HandMadeCommand{"Reboot", REQ_REBOOT, 80, {}, {}, 0},
                    HandMadeCommand{
                        "KillPorts", REQ_KILL_PORTS, 84, {0, 0, 0x80, 0x05}, {}, 0x8005}),
    [](const testing::TestParamInfo<HandMadeCommand>& param) { return param.param.what; });

TEST(CommandMessages, LoginRequestRoundTrip) {
    // The size check ties the encoder to kLoginRequestSize before decoding checks the fields.
    const LoginRequest request{false, kMac, kAddress, kNonce, kProof};
    const auto bytes = EncodeLoginRequest(request, TestSecret());
    ASSERT_EQ(bytes.size(), kLoginRequestSize);
    EXPECT_EQ(DecodeLoginRequest(bytes, TestSecret()), request);
}

TEST(CommandMessages, EncodesNoCommandOfAnotherType) {
    // A type that is not a command gives an empty vector rather than a datagram.
    EXPECT_TRUE(EncodeCommandRequest({.type = REQ_LOGIN}, TestSecret()).empty());
}

TEST(CommandMessages, RepliesRoundTrip) {
    const LoginReply grant{kMac, kAddress, kNonce, kTicket};
    EXPECT_EQ(DecodeLoginReply(EncodeLoginReply(grant, TestSecret()), TestSecret()), grant);
    // Any type of the right length is a reply; the client decides what it means.
    for (const std::uint8_t type :
         {std::uint8_t{RSP_DONE}, std::uint8_t{RSP_DENIED}, std::uint8_t{77}}) {
        // 77 is neither RSP_DONE nor RSP_DENIED, yet it still round-trips, because the decoder
        // does not judge the type.
        const CommandReply reply{type, kMac, kAddress, kNonce};
        EXPECT_EQ(DecodeCommandReply(EncodeCommandReply(reply, TestSecret()), TestSecret()), reply);
    }
}

struct ReplyCase {
    const char* what;
    std::vector<std::uint8_t> datagram;
    bool loginReply;
    bool commandReply;
};

void PrintTo(const ReplyCase& c, std::ostream* out) {
    *out << c.what << " (" << c.datagram.size() << " bytes)";
}

// Every case starts from the same two sealed replies, and each variant changes exactly one thing:
// length, one byte, or the secret.
std::vector<ReplyCase> ReplyCases() {
    const auto grant = EncodeLoginReply({kMac, kAddress, kNonce, kTicket}, TestSecret());
    const auto done = EncodeCommandReply({RSP_DONE, kMac, kAddress, kNonce}, TestSecret());
    auto grantLonger = grant;
    grantLonger.push_back(0);
    auto doneLonger = done;
    doneLonger.push_back(0);
    auto grantAtShortLength = grant;
    // Cutting a grant to the short length and resealing it gives a well-formed short reply.
    // DecodeCommandReply takes it; DecodeLoginReply refuses it for its length.
    grantAtShortLength.resize(kCommandReplySize);
    auto grantDamaged = grant;
    // Byte 20 lies in the nonce (16 to 31). Without resealing, the digest no longer matches.
    grantDamaged[20] ^= 1;
    auto doneDamaged = done;
    doneDamaged.back() ^= 1;
    // These replies are sealed under otherSecret, while the decoders are always given TestSecret.
    const ProtocolSecret otherSecret(std::array<std::uint8_t, ProtocolSecret::kSize>{});
    return {
        {"Grant", grant, true, false},
        {"ShortReply", done, false, true},
        {"GrantTypeAtShortLength", Resealed(grantAtShortLength), false, true},
        {"GrantByteLonger", Resealed(grantLonger), false, false},
        {"ShortReplyByteLonger", Resealed(doneLonger), false, false},
        {"GrantDamaged", grantDamaged, false, false},
        {"ShortReplyDigestDamaged", doneDamaged, false, false},
        {"GrantOfAnotherSecret", Resealed(grant, otherSecret), false, false},
        {"ShortReplyOfAnotherSecret", Resealed(done, otherSecret), false, false},
        {"HeaderOnly", {0, RSP_LOGIN_OK, 0, 44}, false, false},
        {"Empty", {}, false, false},
    };
}

class ReplyDecoding : public testing::TestWithParam<ReplyCase> {};

// Each datagram goes to both decoders, so a case also shows that a reply is not taken for the
// other kind.
TEST_P(ReplyDecoding, TakesOnlyWholeSealedRepliesOfTheirLength) {
    const ReplyCase& c = GetParam();
    EXPECT_EQ(DecodeLoginReply(c.datagram, TestSecret()).has_value(), c.loginReply);
    EXPECT_EQ(DecodeCommandReply(c.datagram, TestSecret()).has_value(), c.commandReply);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplyDecoding, testing::ValuesIn(ReplyCases()),
                         [](const testing::TestParamInfo<ReplyCase>& param) {
                             return param.param.what;
                         });

}  // namespace
}  // namespace quorvel

#include "simulator/search_responder.h"

#include <gtest/gtest.h>

#include "search_client.h"
#include "simulator/virtual_device.h"
#include "support/test_secret.h"

namespace quorvel {
namespace {

using test::DecodeReply;
using test::MakeSearchRequest;
using test::TestSecret;

constexpr Nonce kNonce{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

ReplyKeys SomeKeys() {
    ReplyKeys keys{};
    for (std::size_t i = 0; i < keys.size(); ++i)
        keys[i] = static_cast<std::uint8_t>(0x30 + i);
    return keys;
}

VirtualDevice SomeDevice() {
    DeviceConfig config = MakeGeneratedDevice(4);
    config.password = "pw";
    return VirtualDevice(config);
}

DeviceFaults Fault(bool DeviceFaults::*which) {
    DeviceFaults faults;
    faults.*which = true;
    return faults;
}

std::vector<std::uint8_t> Reply(const DeviceFaults& faults) {
    return BuildSearchReply(SomeDevice().RecordWire(), kNonce, SomeKeys(), faults, TestSecret());
}

TEST(SearchReply, HeaderRecordEchoAndKeysInPlaceSealed) {
    const auto reply = Reply({});
    ASSERT_EQ(reply.size(), kSearchReplySize);
    EXPECT_EQ(reply[0], 0);
    EXPECT_EQ(reply[1], RSP_SEARCH);
    EXPECT_EQ(reply[2], 0);
    EXPECT_EQ(reply[3], 132);
    EXPECT_TRUE(std::equal(kNonce.begin(), kNonce.end(), reply.begin() + 72));
    const auto keys = SomeKeys();
    EXPECT_TRUE(std::equal(keys.begin(), keys.end(), reply.begin() + 88));
    EXPECT_TRUE(DigestMatches(reply, TestSecret()));

    const auto decoded = DecodeReply(reply, TestSecret());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->record, SomeDevice().Record());
    EXPECT_EQ(decoded->record.PasswordSet, 1u);
}

TEST(SearchReply, RecordIsCoveredButItsLastFourBytesStayClear) {
    const auto reply = Reply({});
    const VirtualDevice device = SomeDevice();
    const auto wire = device.RecordWire();
    // Bytes 4..67 carry the keystream; 68..71 (PasswordSet) travel as they are.
    EXPECT_FALSE(std::equal(wire.begin(), wire.begin() + 64, reply.begin() + 4));
    EXPECT_TRUE(std::equal(wire.begin() + 64, wire.end(), reply.begin() + 68));
}

TEST(SearchReply, DifferentKeysGiveDifferentCoverOfTheSameRecord) {
    ReplyKeys other = SomeKeys();
    other[0] ^= 0xff;
    const auto a = Reply({});
    const auto b = BuildSearchReply(SomeDevice().RecordWire(), kNonce, other, {}, TestSecret());
    // The first key covers the record's second 16 bytes; the echoed nonce covers the first.
    EXPECT_TRUE(std::equal(a.begin() + 4, a.begin() + 20, b.begin() + 4));
    EXPECT_FALSE(std::equal(a.begin() + 20, a.begin() + 36, b.begin() + 20));
    EXPECT_EQ(DecodeReply(a, TestSecret())->record, DecodeReply(b, TestSecret())->record);
}

TEST(SearchReply, OversizeAddsOneByteToAnOtherwiseCorrectReply) {
    const auto reply = Reply(Fault(&DeviceFaults::oversize));
    ASSERT_EQ(reply.size(), kSearchReplySize + 1);
    const auto healthy = Reply({});
    EXPECT_TRUE(std::equal(healthy.begin(), healthy.end(), reply.begin()));
}

TEST(SearchReply, WrongDigestFlipsOnlyTheLastDigestByte) {
    const auto reply = Reply(Fault(&DeviceFaults::wrongDigest));
    const auto healthy = Reply({});
    ASSERT_EQ(reply.size(), healthy.size());
    EXPECT_FALSE(DigestMatches(reply, TestSecret()));
    EXPECT_TRUE(std::equal(healthy.begin(), healthy.end() - 1, reply.begin()));
    EXPECT_NE(reply.back(), healthy.back());
}

TEST(SearchReply, StaleNonceIsAGenuineReplyToAnotherRequest) {
    const auto reply = Reply(Fault(&DeviceFaults::staleNonce));
    ASSERT_EQ(reply.size(), kSearchReplySize);
    EXPECT_TRUE(DigestMatches(reply, TestSecret()));
    const auto decoded = DecodeReply(reply, TestSecret());
    EXPECT_NE(decoded->echo, kNonce);
    EXPECT_EQ(decoded->echo, StaleNonceFor(kNonce));
    EXPECT_EQ(decoded->record, SomeDevice().Record());
}

TEST(SearchRequestParse, AcceptsAWellFormedRequestAndReadsTheFlag) {
    for (bool flag : {false, true}) {
        const auto request =
            DecodeSearchRequest(MakeSearchRequest(kNonce, flag, TestSecret()), TestSecret());
        ASSERT_TRUE(request);
        EXPECT_EQ(request->nonce, kNonce);
        EXPECT_EQ(request->broadcastFlag, flag);
    }
}

TEST(SearchRequestParse, DropsAnythingElse) {
    const auto good = MakeSearchRequest(kNonce, true, TestSecret());
    auto resealed = [](std::vector<std::uint8_t> datagram) {
        SealDatagram(datagram, TestSecret());
        return datagram;
    };
    auto wrongType = good;
    wrongType[1] = REQ_LOGIN;
    auto badDigest = good;
    badDigest[20] ^= 1;
    std::array<std::uint8_t, ProtocolSecret::kSize> otherBytes{};
    const ProtocolSecret otherSecret(otherBytes);

    const struct {
        const char* name;
        std::vector<std::uint8_t> datagram;
    } cases[] = {
        {"35 bytes", resealed(std::vector<std::uint8_t>(good.begin(), good.end() - 1))},
        {"37 bytes", resealed([&] {
             auto longer = good;
             longer.push_back(0);
             return longer;
         }())},
        {"empty", {}},
        {"wrong type, sealed", resealed(wrongType)},
        {"wrong digest", badDigest},
        {"another secret", MakeSearchRequest(kNonce, true, otherSecret)},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(DecodeSearchRequest(c.datagram, TestSecret())) << c.name;
}

}  // namespace
}  // namespace quorvel

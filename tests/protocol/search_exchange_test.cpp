#include <gtest/gtest.h>

#include <map>

#include "protocol/protocol_client.h"
#include "support/device_replies.h"
#include "support/fake_network.h"
#include "support/test_secret.h"

namespace quorvel {
namespace {

using test::FakeClock;
using test::FakeSocket;
using test::MakeRecord;
using test::NonceOfRequest;
using test::SearchReply;
using test::SentDatagram;
using test::TestSecret;

constexpr Ipv4Bytes kBroadcast{127, 255, 255, 255};

class SearchExchangeTest : public testing::Test {
protected:
    SearchExchangeTest()
        : client_(TestSecret(), {.devicePort = 19000, .broadcastAddress = kBroadcast}, clock_,
                  [this] {
                      auto socket = std::make_unique<FakeSocket>(clock_);
                      socket_ = socket.get();
                      return socket;
                  }) {
        client_.OpenProtocolSocket();
    }

    // Devices that answer every search request with their record.
    void Answer(std::vector<DeviceRecord> devices, std::uint32_t delayMs = 10) {
        socket_->SetResponder([devices, delayMs](const SentDatagram& sent, FakeSocket& socket) {
            for (const auto& record : devices)
                socket.Deliver(SearchReply(record, NonceOfRequest(sent.bytes), TestSecret()),
                               delayMs);
        });
    }

    std::vector<std::uint32_t> SendTimes(std::uint32_t start) const {
        std::vector<std::uint32_t> times;
        for (const auto& sent : socket_->Sent())
            times.push_back(sent.atMs - start);
        return times;
    }

    std::vector<std::string> Ips() const {
        std::vector<std::string> ips;
        DeviceInfo info;
        for (int i = 0; client_.GetDeviceInfo(i, info); ++i)
            ips.push_back(info.ip);
        return ips;
    }

    FakeClock clock_;
    FakeSocket* socket_ = nullptr;
    ProtocolClient client_;
};

TEST_F(SearchExchangeTest, BroadcastSearchRepeatsOneRequestEveryTwoSeconds) {
    const std::uint32_t start = clock_.NowMs();
    int idleCalls = 0;
    EXPECT_EQ(client_.SearchAllDevices(7, [&] { ++idleCalls; }), DEV_OK);
    EXPECT_EQ(clock_.NowMs() - start, 7000u);
    EXPECT_EQ(SendTimes(start), (std::vector<std::uint32_t>{0, 2000, 4000, 6000}));
    const auto& first = socket_->Sent().front();
    EXPECT_EQ(first.bytes.size(), kSearchRequestSize);
    EXPECT_EQ(first.bytes[0], 0x80);
    EXPECT_EQ(first.bytes[1], REQ_SEARCH);
    EXPECT_EQ(first.bytes[2], 0);
    EXPECT_EQ(first.bytes[3], 16);
    EXPECT_TRUE(DigestMatches(first.bytes, TestSecret()));
    EXPECT_EQ(first.to.address, kBroadcast);
    EXPECT_EQ(first.to.port, 19000);
    for (const auto& copy : socket_->Sent())
        EXPECT_EQ(copy.bytes, first.bytes);
    // The window is served at least every few milliseconds throughout.
    EXPECT_GE(idleCalls, 7000 / static_cast<int>(kIdleSliceMs));
}

TEST_F(SearchExchangeTest, ConnectSendsAtZeroTwoAndFourAndGivesUpAtFive) {
    const std::uint32_t start = clock_.NowMs();
    EXPECT_EQ(client_.ConnectDevice("10.0.0.7"), DEV_NO_ANSWER);
    EXPECT_EQ(clock_.NowMs() - start, 5000u);
    EXPECT_EQ(SendTimes(start), (std::vector<std::uint32_t>{0, 2000, 4000}));
    EXPECT_EQ(socket_->Sent()[0].bytes[0], 0);
    EXPECT_EQ(socket_->Sent()[0].to.address, (Ipv4Bytes{10, 0, 0, 7}));
    // Without a window to serve, the wait sleeps until something happens.
    EXPECT_LT(socket_->Waits(), 10);
}

TEST_F(SearchExchangeTest, AllDevicesAnsweringAtOnceAreStored) {
    std::vector<DeviceRecord> devices;
    for (std::uint8_t i = 0; i < 10; ++i)
        devices.push_back(MakeRecord("D" + std::to_string(i), i, {10, 0, 0, i}));
    Answer(devices);
    ASSERT_EQ(client_.SearchAllDevices(3), DEV_OK);
    ASSERT_EQ(client_.GetDeviceCount(), 10);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(client_.Table().Entries()[i].Record, devices[i]);
        EXPECT_EQ(client_.Table().Entries()[i].FoundByBroadcast, 1u);
    }
}

TEST_F(SearchExchangeTest, ConnectEndsEarlyOnTheAddressInTheRecord) {
    Answer({MakeRecord("Target", 1, {10, 0, 0, 7})}, 30);
    const std::uint32_t start = clock_.NowMs();
    EXPECT_EQ(client_.ConnectDevice("10.0.0.7"), DEV_OK);
    EXPECT_EQ(clock_.NowMs() - start, 30u);
    ASSERT_EQ(client_.GetDeviceCount(), 1);
    EXPECT_EQ(client_.Table().Entries()[0].FoundByBroadcast, 0u);
}

TEST_F(SearchExchangeTest, ConnectStoresADeviceWithAnotherAddressButDoesNotEndEarly) {
    Answer({MakeRecord("Moved", 1, {10, 0, 0, 99})});
    const std::uint32_t start = clock_.NowMs();
    EXPECT_EQ(client_.ConnectDevice("10.0.0.7"), DEV_NO_ANSWER);
    EXPECT_EQ(clock_.NowMs() - start, 5000u);
    EXPECT_EQ(Ips(), (std::vector<std::string>{"10.0.0.99"}));
    EXPECT_EQ(client_.Table().Entries()[0].FoundByBroadcast, 0u);
}

TEST_F(SearchExchangeTest, RepliesFailingAnyCheckAreDropped) {
    const DeviceRecord good = MakeRecord("Good", 1, {10, 0, 0, 1});
    socket_->SetResponder([&](const SentDatagram& sent, FakeSocket& socket) {
        const Nonce nonce = NonceOfRequest(sent.bytes);
        const auto reply = [&](std::uint8_t tail) {
            return SearchReply(MakeRecord("Bad", tail, {10, 0, 0, tail}), nonce, TestSecret());
        };
        auto longer = reply(2);
        longer.push_back(0);
        auto shorter = reply(3);
        shorter.pop_back();
        auto typeOne = reply(4);
        typeOne[1] = REQ_SEARCH;
        SealDatagram(typeOne, TestSecret());
        auto damaged = reply(5);
        damaged[40] ^= 1;
        auto otherNonce =
            SearchReply(MakeRecord("Bad", 6, {10, 0, 0, 6}), MakeNonce(), TestSecret());
        std::vector<std::uint8_t> huge(4000, 0);
        for (auto* bad : {&longer, &shorter, &typeOne, &damaged, &otherNonce, &huge})
            socket.Deliver(*bad);
        socket.Deliver(SearchReply(good, nonce, TestSecret()), 5);
    });
    ASSERT_EQ(client_.SearchAllDevices(1), DEV_OK);
    EXPECT_EQ(Ips(), (std::vector<std::string>{"10.0.0.1"}));
}

TEST_F(SearchExchangeTest, LateReplyOfAnEarlierSearchIsDroppedByTheNext) {
    const DeviceRecord late = MakeRecord("Late", 1, {10, 0, 0, 1});
    Nonce firstNonce{};
    socket_->SetResponder(
        [&](const SentDatagram& sent, FakeSocket&) { firstNonce = NonceOfRequest(sent.bytes); });
    ASSERT_EQ(client_.SearchAllDevices(1), DEV_OK);
    socket_->SetResponder({});
    socket_->Deliver(SearchReply(late, firstNonce, TestSecret()));
    ASSERT_EQ(client_.SearchAllDevices(1), DEV_OK);
    EXPECT_EQ(client_.GetDeviceCount(), 0);
}

TEST_F(SearchExchangeTest, BroadcastSearchPrunesOnlyBroadcastFoundDevicesThatWentQuiet) {
    const DeviceRecord quiet = MakeRecord("Quiet", 1, {10, 0, 0, 1});
    const DeviceRecord connected = MakeRecord("Connected", 2, {10, 0, 0, 2});
    const DeviceRecord both = MakeRecord("Both", 3, {10, 0, 0, 3});
    Answer({quiet, both});
    ASSERT_EQ(client_.SearchAllDevices(1), DEV_OK);
    Answer({connected});
    ASSERT_EQ(client_.ConnectDevice("10.0.0.2"), DEV_OK);
    Answer({both});
    ASSERT_EQ(client_.SearchAllDevices(1), DEV_OK);
    // Entries keep the order in which they were first stored.
    EXPECT_EQ(Ips(), (std::vector<std::string>{"10.0.0.3", "10.0.0.2"}));
    EXPECT_EQ(client_.Table().Entries()[0].FoundByBroadcast, 1u);
    EXPECT_EQ(client_.Table().Entries()[1].FoundByBroadcast, 0u);
}

TEST_F(SearchExchangeTest, ZeroSecondSearchSendsNothingButForgetsBroadcastFinds) {
    Answer({MakeRecord("A", 1, {10, 0, 0, 1})});
    ASSERT_EQ(client_.SearchAllDevices(1), DEV_OK);
    const auto sentBefore = socket_->Sent().size();
    ASSERT_EQ(client_.SearchAllDevices(0), DEV_OK);
    EXPECT_EQ(socket_->Sent().size(), sentBefore);
    EXPECT_EQ(client_.GetDeviceCount(), 0);
}

TEST_F(SearchExchangeTest, ConnectToAListedDeviceThatIsSilentRemovesIt) {
    Answer({MakeRecord("A", 1, {10, 0, 0, 1}), MakeRecord("B", 2, {10, 0, 0, 2})});
    ASSERT_EQ(client_.SearchAllDevices(1), DEV_OK);
    socket_->SetResponder({});
    EXPECT_EQ(client_.ConnectDevice("10.0.0.1"), DEV_NO_ANSWER);
    EXPECT_EQ(Ips(), (std::vector<std::string>{"10.0.0.2"}));
}

TEST_F(SearchExchangeTest, InvalidAddressSendsNothing) {
    EXPECT_EQ(client_.ConnectDevice("255.255.255.255"), DEV_NO_ANSWER);
    EXPECT_EQ(client_.ConnectDevice("1.2.3"), DEV_NO_ANSWER);  // 1.2.0.3: a real address
    EXPECT_EQ(socket_->Sent().size(), 3u);
}

TEST_F(SearchExchangeTest, ClockWrapDoesNotUpsetTheDeadline) {
    clock_.Advance(0xFFFFFFFFu - clock_.NowMs() - 1000);
    const std::uint32_t start = clock_.NowMs();
    EXPECT_EQ(client_.SearchAllDevices(3), DEV_OK);
    EXPECT_EQ(clock_.NowMs() - start, 3000u);
    EXPECT_EQ(SendTimes(start), (std::vector<std::uint32_t>{0, 2000}));
}

TEST(SearchExchangeSocket, FailureToOpenTheSocketIsReported) {
    FakeClock clock;
    ProtocolClient client(TestSecret(), {}, clock, [] { return nullptr; });
    EXPECT_EQ(client.SearchAllDevices(1), DEV_SOCKET_ERROR);
    EXPECT_EQ(client.ConnectDevice("10.0.0.1"), DEV_SOCKET_ERROR);
    EXPECT_FALSE(client.LastSocketError().empty());
}

}  // namespace
}  // namespace quorvel

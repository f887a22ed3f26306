// The paced search of many addresses, on a scripted network.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "protocol/protocol_client.h"
#include "support/device_replies.h"
#include "support/fake_client.h"
#include "support/test_secret.h"

namespace quorvel {
namespace {

using test::FakeNetworkClient;
using test::FakeSocket;
using test::MakeRecord;
using test::NonceOfRequest;
using test::SentDatagram;
using test::TestSecret;
using Times = std::vector<std::uint32_t>;
using Texts = std::vector<std::string>;

Ipv4Bytes At(std::uint8_t third, std::uint8_t fourth) {
    return {10, 20, third, fourth};
}

// 10.20.0.1 onwards, count of them.
std::vector<Ipv4Bytes> Addresses(int count) {
    std::vector<Ipv4Bytes> addresses;
    for (int i = 1; i <= count; ++i)
        addresses.push_back(
            At(static_cast<std::uint8_t>(i / 256), static_cast<std::uint8_t>(i % 256)));
    return addresses;
}

class AddressSearchTest : public testing::Test {
protected:
    AddressSearchTest() : net_(std::make_unique<FakeNetworkClient>()) {}

    // The devices answer the requests sent to their address, delayMs later.
    void Answer(std::vector<DeviceRecord> devices, std::uint32_t delayMs = 10) {
        net_->socket->SetResponder(
            [devices, delayMs](const SentDatagram& sent, FakeSocket& socket) {
                for (const auto& record : devices) {
                    if (sent.to.address == record.IpAddress)
                        socket.Deliver(
                            test::SearchReply(record, NonceOfRequest(sent.bytes), TestSecret()),
                            delayMs, record.IpAddress);
                }
            });
    }

    Texts Names(bool answeredOnly = false) const {
        Texts names;
        for (const auto& entry : net_->client.Table().Snapshot()) {
            if (!answeredOnly || entry.answered)
                names.push_back(entry.name);
        }
        return names;
    }

    ProtocolClient& Client() { return net_->client; }
    FakeSocket& Socket() { return *net_->socket; }
    std::uint32_t Now() { return net_->clock.NowMs(); }

    std::unique_ptr<FakeNetworkClient> net_;
    AddressSearchProgress progress_;
};

TEST_F(AddressSearchTest, AsksEachAddressOnceInTurnAtTheRateAndListensForTheGracePeriod) {
    const struct {
        int rate;
        Times sendTimes;
    } cases[] = {
        {250, {0, 4, 8, 12, 16, 20}},
        {100, {0, 10, 20, 30, 40, 50}},
        {3000, {0, 0, 0, 1, 1, 1}},
        {0, {0, 1000, 2000, 3000, 4000, 5000}},  // cut to the slowest
        {1000000, {0, 0, 0, 0, 0, 1}},           // cut to the fastest, 5 a millisecond
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        net_ = std::make_unique<FakeNetworkClient>();
        auto addresses = Addresses(6);
        addresses.push_back(At(0, 3));  // given twice, asked once
        const std::uint32_t start = Now();
        ASSERT_EQ(Client().SearchAddresses(addresses, c.rate, progress_), DEV_OK);
        Times times;
        for (const auto& sent : Socket().Sent())
            times.push_back(sent.atMs - start);
        EXPECT_EQ(times, c.sendTimes);
        ASSERT_EQ(Socket().Sent().size(), 6u);
        for (std::size_t i = 0; i < 6; ++i) {
            const auto& sent = Socket().Sent()[i];
            EXPECT_EQ(sent.to.address, addresses[i]);
            EXPECT_EQ(sent.to.port, PROTOCOL_PORT);
            EXPECT_EQ(sent.bytes[0], 0) << "unicast, not broadcast";
            EXPECT_EQ(sent.bytes, Socket().Sent()[0].bytes) << "one request for the exchange";
        }
        EXPECT_EQ(Now() - start, c.sendTimes.back() + kAddressSearchGraceMs);
        EXPECT_EQ(progress_.total, 6u);
        EXPECT_EQ(progress_.asked, 6u);
        EXPECT_EQ(progress_.answered, 0u);
    }
}

TEST_F(AddressSearchTest, StoresTheDevicesThatAnswerFromAnAddressAskedOnly) {
    const DeviceRecord near = MakeRecord("Near", 1, At(0, 1));
    const DeviceRecord far = MakeRecord("Far", 2, At(3, 254));
    const DeviceRecord slow = MakeRecord("Slow", 3, At(3, 250));
    const DeviceRecord outside = MakeRecord("Outside", 4, {10, 99, 0, 1});
    net_->socket->SetResponder([&](const SentDatagram& sent, FakeSocket& socket) {
        const Nonce nonce = NonceOfRequest(sent.bytes);
        if (sent.to.address == near.IpAddress)
            socket.Deliver(test::SearchReply(near, nonce, TestSecret()), 5, near.IpAddress);
        if (sent.to.address == far.IpAddress)
            socket.Deliver(test::SearchReply(far, nonce, TestSecret()), 1900, far.IpAddress);
        if (sent.to.address == slow.IpAddress) {
            // Too late, and answering for an address asked from one not asked.
            socket.Deliver(test::SearchReply(slow, nonce, TestSecret()), 2100, slow.IpAddress);
            socket.Deliver(test::SearchReply(outside, nonce, TestSecret()), 5, outside.IpAddress);
            auto damaged =
                test::SearchReply(MakeRecord("Damaged", 5, At(3, 251)), nonce, TestSecret());
            damaged[40] ^= 1;
            socket.Deliver(damaged, 5, At(3, 251));
            socket.Deliver(
                test::SearchReply(MakeRecord("Stale", 6, At(3, 252)), MakeNonce(), TestSecret()), 5,
                At(3, 252));
        }
    });
    std::vector<AddressSearchProgress> told;
    ASSERT_EQ(Client().SearchAddresses(Addresses(1022), 250, progress_,
                                       [&](const AddressSearchProgress& p) { told.push_back(p); }),
              DEV_OK);
    EXPECT_EQ(Names(), (Texts{"Near", "Far"}));
    const auto table = Client().Table().Snapshot();
    EXPECT_EQ(table[1].address, far.IpAddress);
    EXPECT_FALSE(table[1].foundByBroadcast);
    EXPECT_EQ(progress_.answered, 2u);
    EXPECT_EQ(progress_.asked, 1022u);
    // Each request and each answering address told once, in order.
    ASSERT_EQ(told.size(), 1022u + 2u);
    EXPECT_EQ(told.back().asked, 1022u);
    EXPECT_EQ(told.back().answered, 2u);
    EXPECT_TRUE(std::ranges::is_sorted(told, {}, &AddressSearchProgress::asked));
}

TEST_F(AddressSearchTest, KeepsWhatABroadcastFoundAndListsEachDeviceOnce) {
    const DeviceRecord both = MakeRecord("Both", 1, At(0, 1));
    const DeviceRecord broadcastOnly = MakeRecord("BroadcastOnly", 2, At(0, 2));
    const DeviceRecord earlierOnly = MakeRecord("GoneSinceEarlier", 3, At(0, 3));
    const DeviceRecord outside = MakeRecord("AskedEarlierOutside", 4, {10, 99, 0, 1});
    const DeviceRecord rangeOnly = MakeRecord("RangeOnly", 5, At(0, 5));
    Client().Table().UpsertDevice(both, true);
    Client().Table().UpsertDevice(broadcastOnly, true);
    Client().Table().UpsertDevice(earlierOnly, false);
    Client().Table().UpsertDevice(outside, false);
    Answer({both, rangeOnly});
    ASSERT_EQ(Client().SearchAddresses(Addresses(8), 250, progress_), DEV_OK);
    EXPECT_EQ(Names(), (Texts{"Both", "BroadcastOnly", "AskedEarlierOutside", "RangeOnly"}));
    EXPECT_EQ(Names(true), (Texts{"Both", "RangeOnly"}));
    const auto table = Client().Table().Snapshot();
    EXPECT_TRUE(table[0].foundByBroadcast);
    EXPECT_EQ(table[0].replies, 2u);
    EXPECT_TRUE(table[1].foundByBroadcast);
    EXPECT_FALSE(table[3].foundByBroadcast);
}

TEST_F(AddressSearchTest, AFullListKeepsItsDevicesAndCountsTheOthers) {
    net_ = std::make_unique<FakeNetworkClient>(ClientSettings{.listCapacity = 2});
    std::vector<DeviceRecord> devices;
    for (std::uint8_t i = 1; i <= 5; ++i)
        devices.push_back(MakeRecord("D" + std::to_string(i), i, At(0, i)));
    Answer(devices);
    ASSERT_EQ(Client().SearchAddresses(Addresses(10), 250, progress_), DEV_OK);
    EXPECT_EQ(Names(), (Texts{"D1", "D2"}));
    EXPECT_TRUE(Client().Table().Overflowed());
    EXPECT_EQ(Client().Table().UnkeptCount(), 3);
    EXPECT_EQ(progress_.answered, 5u);
}

TEST_F(AddressSearchTest, AStopEndsItWithinAFewMillisecondsKeepingWhatAnswered) {
    const DeviceRecord first = MakeRecord("First", 1, At(0, 1));
    const DeviceRecord listed = MakeRecord("Listed", 9, At(3, 200));
    Client().Table().UpsertDevice(listed, false);
    Answer({first});
    for (const std::uint32_t stopAfter : {100u, 3000u}) {
        SCOPED_TRACE(stopAfter);
        const std::uint32_t start = Now();
        test::TimedStop stop(Socket(), start + stopAfter);
        EXPECT_EQ(Client().SearchAddresses(Addresses(1022), 250, progress_, {}, stop.Token()),
                  DEV_STOPPED);
        EXPECT_LE(Now() - stop.AtMs(), kStopSliceMs);
        EXPECT_LT(progress_.asked, 1022u);
        EXPECT_EQ(Names(), (Texts{"Listed", "First"})) << "a stopped search drops nobody";
    }
}

TEST_F(AddressSearchTest, RequestsThatCannotLeaveAreCountedAndTheListKept) {
    Client().Table().UpsertDevice(MakeRecord("Listed", 1, At(0, 1)), false);
    Socket().FailSends(test::kUnreachable);
    ASSERT_EQ(Client().SearchAddresses(Addresses(4), 250, progress_), DEV_OK);
    EXPECT_EQ(progress_.unsent, 4u);
    EXPECT_EQ(Client().LastSendError(), test::kUnreachable);
    EXPECT_EQ(Names(), Texts{"Listed"});

    // One request that left is enough to tell who is gone.
    Socket().FailSends({});
    ASSERT_EQ(Client().SearchAddresses(Addresses(4), 250, progress_), DEV_OK);
    EXPECT_FALSE(Client().LastSendError());
    EXPECT_EQ(Names(), Texts{});
}

TEST_F(AddressSearchTest, AHeldUpLoopGoesOnAtItsPaceRatherThanInABurst) {
    // Something holds the client up for 300 ms after the third request.
    Socket().SetResponder([this](const SentDatagram&, FakeSocket&) {
        if (Socket().Sent().size() == 3)
            net_->clock.Advance(300);
    });
    const std::uint32_t start = Now();
    ASSERT_EQ(Client().SearchAddresses(Addresses(6), 250, progress_), DEV_OK);
    Times times;
    for (const auto& sent : Socket().Sent())
        times.push_back(sent.atMs - start);
    EXPECT_EQ(times, (Times{0, 4, 8, 308, 312, 316}));
}

TEST_F(AddressSearchTest, NoAddressesEndAtOnceAndAStopAskedBeforeSendsNothing) {
    const std::uint32_t start = Now();
    EXPECT_EQ(Client().SearchAddresses({}, 250, progress_), DEV_OK);
    EXPECT_EQ(Now(), start);
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_EQ(Client().SearchAddresses(Addresses(3), 250, progress_, {}, stopped.get_token()),
              DEV_STOPPED);
    EXPECT_TRUE(Socket().Sent().empty());
}

}  // namespace
}  // namespace quorvel

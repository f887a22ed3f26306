// The search of the broadcast domain and address ranges together, on a
// scripted network: near devices hear the broadcast, far ones only their
// own address.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/fleet_search.h"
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
using Texts = std::vector<std::string>;

class SearchFleetTest : public testing::Test {
protected:
    explicit SearchFleetTest(int listCapacity = DeviceTable::kCapacity)
        : net_(ClientSettings{.listCapacity = listCapacity}) {
        net_.socket->SetResponder([this](const SentDatagram& sent, FakeSocket& socket) {
            const Nonce nonce = NonceOfRequest(sent.bytes);
            const bool broadcast = sent.to.address == kLimitedBroadcast;
            if (broadcast)
                ++broadcasts_;
            for (const DeviceRecord& record : near_) {
                if (broadcast || sent.to.address == record.IpAddress)
                    socket.Deliver(test::SearchReply(record, nonce, TestSecret()), 10,
                                   record.IpAddress);
            }
            for (const DeviceRecord& record : far_) {
                if (sent.to.address == record.IpAddress)
                    socket.Deliver(test::SearchReply(record, nonce, TestSecret()), 30,
                                   record.IpAddress);
            }
        });
    }

    static AddressRange Range(std::string_view text) {
        std::string refusal;
        return ParseAddressRange(text, refusal).value();
    }

    static Texts Names(const std::vector<DeviceSnapshot>& devices) {
        Texts names;
        for (const auto& device : devices)
            names.push_back(device.name + (device.foundByBroadcast ? " (broadcast)" : ""));
        return names;
    }

    FakeNetworkClient net_;
    std::vector<DeviceRecord> near_{MakeRecord("NearA", 1, {10, 20, 0, 2}),
                                    MakeRecord("NearB", 2, {192, 168, 1, 20})};
    std::vector<DeviceRecord> far_{MakeRecord("FarC", 3, {10, 20, 3, 9}),
                                   MakeRecord("FarD", 4, {10, 30, 0, 1})};
    int broadcasts_ = 0;
    SearchRounds found_;
};

TEST_F(SearchFleetTest, ListsWhatTheRangesFindBesideWhatTheBroadcastFindsEachOnce) {
    const FleetSearchSettings settings{.seconds = 1,
                                       .ranges = {Range("10.20.0.0/22"), Range("10.30.0.1")}};
    std::size_t lastAsked = 0;
    ASSERT_EQ(SearchFleet(
                  net_.client, settings, found_,
                  {.rangeProgress = [&](const AddressSearchProgress& p) { lastAsked = p.asked; }}),
              DEV_OK);
    EXPECT_EQ(Names(found_.devices),
              (Texts{"NearA (broadcast)", "NearB (broadcast)", "FarC", "FarD"}));
    EXPECT_GT(broadcasts_, 0);
    EXPECT_EQ(found_.rounds, 1);
    EXPECT_EQ(found_.rangeSearch.total, 1023u);
    EXPECT_EQ(found_.rangeSearch.answered, 3u);  // NearA answers its address too
    EXPECT_EQ(lastAsked, 1023u);
    EXPECT_TRUE(found_.unlisted.empty());
    EXPECT_FALSE(found_.rangeSendError);
    // The table holds each once, the near ones still marked as found by broadcast.
    EXPECT_EQ(Names(net_.client.Table().Snapshot()), Names(found_.devices));
}

TEST_F(SearchFleetTest, RangesAloneSendNoBroadcast) {
    const FleetSearchSettings settings{.broadcast = false, .ranges = {Range("10.20.0.0/22")}};
    ASSERT_EQ(SearchFleet(net_.client, settings, found_), DEV_OK);
    EXPECT_EQ(broadcasts_, 0);
    EXPECT_EQ(Names(found_.devices), (Texts{"NearA", "FarC"}));
    EXPECT_EQ(found_.rounds, 0);
}

TEST_F(SearchFleetTest, AStopInTheRangesKeepsEveryDeviceHeardUntilThen) {
    // FarC's address is asked about 3 s into the range search.
    const FleetSearchSettings settings{.seconds = 1, .ranges = {Range("10.20.0.0/22")}};
    test::TimedStop stop(*net_.socket, net_.clock.NowMs() + 1000 + 1500);
    ASSERT_EQ(SearchFleet(net_.client, settings, found_, {}, stop.Token()), DEV_STOPPED);
    EXPECT_EQ(Names(found_.devices), (Texts{"NearA (broadcast)", "NearB (broadcast)"}));
    EXPECT_GT(found_.rangeSearch.asked, 0u);
    EXPECT_LT(found_.rangeSearch.asked, found_.rangeSearch.total);
}

TEST_F(SearchFleetTest, RangesRefusedTogetherAreSaidAndNotSearched) {
    std::vector<std::string> notices;
    const FleetSearchSettings settings{.broadcast = false,
                                       .ranges = {Range("10.20.0.0/16"), Range("10.30.0.0/16")}};
    ASSERT_EQ(SearchFleet(net_.client, settings, found_,
                          {.notice = [&](const std::string& text) { notices.push_back(text); }}),
              DEV_OK);
    EXPECT_TRUE(net_.socket->Sent().empty());
    EXPECT_EQ(notices, Texts{"The ranges hold more than 65536 addresses in all: a search asks "
                             "that many at most (a /16)"});
}

class SearchFleetInAFullListTest : public SearchFleetTest {
protected:
    SearchFleetInAFullListTest() : SearchFleetTest(2) {}
};

TEST_F(SearchFleetInAFullListTest, DevicesOnlyTheRangesFoundAreUnlistedWhenTheListIsFull) {
    const FleetSearchSettings settings{.seconds = 1, .ranges = {Range("10.20.0.0/22")}};
    ASSERT_EQ(SearchFleet(net_.client, settings, found_), DEV_OK);
    EXPECT_EQ(Names(found_.devices), (Texts{"NearA (broadcast)", "NearB (broadcast)"}));
    ASSERT_EQ(found_.unlisted.size(), 1u);
    EXPECT_EQ(found_.unlisted[0].address, (Ipv4Bytes{10, 20, 3, 9}));
}

}  // namespace
}  // namespace quorvel

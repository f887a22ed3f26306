/*
 * Tests the batched UDP send on loopback. Each test opens two endpoints on port 0; one sends
 * bursts through SendAll and the other is drained until half a second passes with nothing new. The
 * tests check three things. An oversized datagram is dropped with EMSGSIZE and the rest of its
 * burst still goes. A stop flag that is already set drops a whole burst. Each datagram leaves from
 * the source it asks for, or from the system's choice when that source cannot be used, and an
 * unusable source is reported only once.
 */
#include "simulator/udp_endpoint.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <vector>

namespace quorvel {
namespace {

// Used both as the address the endpoints bind to and as the destination, so every datagram stays
// on this host.
constexpr Ipv4Bytes kLoopback{127, 0, 0, 1};

class UdpEndpointTest : public testing::Test {
protected:
    void SetUp() override {
        // Port 0 lets the system pick a free port, so LocalPort() is read back to build the
        // destination to_.
        sender_ = UdpEndpoint::Open(kLoopback, 0);
        receiver_ = UdpEndpoint::Open(kLoopback, 0);
        // A fatal failure in SetUp skips the test body, so no test runs with an endpoint missing.
        ASSERT_TRUE(sender_ && receiver_);
        to_ = Endpoint{kLoopback, receiver_->LocalPort()};
    }

    // The lengths of the datagrams that arrived, once none has come for a while.
    std::vector<std::size_t> Arrived() {
        std::vector<std::size_t> lengths;
        // Large enough for every datagram these tests expect to arrive, which are at most 20
        // bytes.
        std::vector<std::uint8_t> buffer(2048);
        for (;;) {
            pollfd entry{receiver_->Descriptor(), POLLIN, 0};
            // A timeout or a poll error ends the collection, so the call always returns at least
            // 500 ms after the last datagram.
            if (::poll(&entry, 1, 500) <= 0)
                return lengths;
            const auto received = receiver_->Receive(buffer);
            // A failed Receive also ends the collection and does not retry, so it can cut the list
            // short.
            if (!received)
                return lengths;
            lengths.push_back(received->length);
        }
    }

    // The source of each datagram that arrived, once none has come for a while.
    std::vector<Ipv4Bytes> Sources() {
        std::vector<Ipv4Bytes> sources;
        std::vector<std::uint8_t> buffer(2048);
        for (;;) {
            pollfd entry{receiver_->Descriptor(), POLLIN, 0};
            if (::poll(&entry, 1, 500) <= 0)
                return sources;
            const auto received = receiver_->Receive(buffer);
            if (!received)
                return sources;
            sources.push_back(received->source.address);
        }
    }

    std::optional<UdpEndpoint> sender_;
    std::optional<UdpEndpoint> receiver_;
    Endpoint to_;
};

TEST_F(UdpEndpointTest, ARefusedDatagramIsDroppedAndTheRestStillGo) {
    // Past the largest datagram UDP can carry, so the system refuses it.
    const std::vector<std::uint8_t> small(10, 1);
    const std::vector<std::uint8_t> huge(70000, 2);
    const std::vector<std::uint8_t> other(20, 3);
    for (const auto& burst : {
             std::vector<OutgoingDatagram>{{small, to_}, {huge, to_}, {other, to_}},
             // Refused as the first of a batch, and as the last.
             std::vector<OutgoingDatagram>{{huge, to_}, {small, to_}, {huge, to_}},
         }) {
        const SendOutcome outcome = sender_->SendAll(burst);
        // Each datagram is counted once, as sent or as dropped. The first burst gives 2 sent and 1
        // dropped; the second gives 1 sent and 2 dropped.
        EXPECT_EQ(outcome.sent + outcome.dropped, burst.size());
        EXPECT_EQ(outcome.lastError, EMSGSIZE);
        std::vector<std::size_t> expected;
        for (const auto& datagram : burst) {
            // Only datagrams shorter than huge are expected, kept in send order: {10, 20} for the
            // first burst and {10} for the second.
            if (datagram.bytes.size() < huge.size())
                expected.push_back(datagram.bytes.size());
        }
        EXPECT_EQ(outcome.sent, expected.size());
        // The vectors are compared element by element, so the lengths must arrive in the order
        // they were sent.
        EXPECT_EQ(Arrived(), expected);
    }
}

TEST_F(UdpEndpointTest, AStopDropsWhatIsLeft) {
    const std::vector<std::uint8_t> bytes(10, 1);
    const std::vector<OutgoingDatagram> burst(3, OutgoingDatagram{bytes, to_});
    // The flag is already set before the call, so SendAll is expected to send nothing at all.
    std::atomic<bool> stop{true};
    const SendOutcome stopped = sender_->SendAll(burst, &stop);
    EXPECT_EQ(stopped.sent, 0u);
    EXPECT_EQ(stopped.dropped, 3u);
    EXPECT_TRUE(Arrived().empty());

    // After the flag is cleared, the same endpoint sends the burst in full, so a stop is expected
    // to leave nothing behind in the endpoint.
    stop.store(false);
    EXPECT_EQ(sender_->SendAll(burst, &stop).sent, 3u);
    EXPECT_EQ(Arrived().size(), 3u);
}

TEST_F(UdpEndpointTest, EachDatagramLeavesFromItsOwnSourceOrTheSystemsChoice) {
    // 192.0.2.1 is for documentation: no host holds it.
    const Ipv4Bytes foreign{192, 0, 2, 1};
    const std::vector<std::uint8_t> bytes(10, 1);
    // The checks below run once with a sender bound to Ipv4Bytes{} and once with a sender bound to
    // loopback, and they must give the same results both times.
    for (const Ipv4Bytes& bound : {Ipv4Bytes{}, kLoopback}) {
        auto sender = UdpEndpoint::Open(bound, 0);
        ASSERT_TRUE(sender);
        // The expected sources follow this order. Each 127.0.0.x source arrives as itself, while
        // the foreign source and the datagram with no source both arrive from kLoopback.
        const std::vector<OutgoingDatagram> burst{{bytes, to_, Ipv4Bytes{127, 0, 0, 12}},
                                                  {bytes, to_, foreign},
                                                  {bytes, to_},
                                                  {bytes, to_, Ipv4Bytes{127, 0, 0, 13}},
                                                  {bytes, to_, foreign}};
        const SendOutcome first = sender->SendAll(burst);
        EXPECT_EQ(first.sent, burst.size());
        // Said once, however many datagrams asked for it.
        EXPECT_EQ(first.foreignSources, std::vector<Ipv4Bytes>{foreign});
        EXPECT_EQ(Sources(),
                  (std::vector<Ipv4Bytes>{
                      {127, 0, 0, 12}, kLoopback, kLoopback, {127, 0, 0, 13}, kLoopback}));
        // The second burst on the same endpoint reports no foreign source, so the report is made
        // once per endpoint and not once per burst.
        const SendOutcome again = sender->SendAll(burst);
        EXPECT_EQ(again.sent, burst.size());
        EXPECT_TRUE(again.foreignSources.empty());
        // On the second burst only the count of arrivals is checked.
        EXPECT_EQ(Sources().size(), burst.size());
    }
}

}  // namespace
}  // namespace quorvel

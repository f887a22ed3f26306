/*
 * Drives ProtocolClient's broadcast search, searches that end once every wanted device has
 * answered, and connects to given addresses, all over a fake socket and a fake clock. The fixture
 * hands the client a socket factory that keeps a pointer to the socket it creates, plus a list of
 * host interfaces. A test registers a responder that the socket runs for each datagram sent, which
 * queues scripted replies with a delay and a source address. The test then checks the result code,
 * how much fake time passed, when and where each copy went, and what the device table holds.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <system_error>

#include "protocol/protocol_client.h"
#include "support/device_replies.h"
#include "support/fake_network.h"
#include "support/loopback_broadcast.h"
#include "support/test_secret.h"

namespace quorvel {
namespace {

using test::FakeClock;
using test::FakeSocket;
using test::kLoopbackBroadcast;
using test::kUnreachable;
using test::MakeRecord;
using test::NonceOfRequest;
using test::SentDatagram;
using test::TestSecret;
using test::TimedStop;
using Times = std::vector<std::uint32_t>;
using Texts = std::vector<std::string>;

class SearchExchangeTest : public testing::Test {
protected:
    // The factory hands ownership of the socket to the client and keeps only a raw pointer in
    // socket_, so socket_ points at a live socket for exactly as long as the client holds that
    // socket.
    SearchExchangeTest()
        : client_(
              TestSecret(), {.devicePort = 19000, .broadcastAddress = kLoopbackBroadcast}, clock_,
              [this] {
                  auto socket = std::make_unique<FakeSocket>(clock_);
                  socket_ = socket.get();
                  return socket;
              },
              [this] { return interfaces_; }) {
        // The socket is opened here, so every test starts with socket_ set and can register a
        // responder before its first search.
        client_.OpenProtocolSocket();
    }

    // Devices that answer every search request with their record, each from
    // the address the record names.
    void Answer(std::vector<DeviceRecord> devices, std::uint32_t delayMs = 10) {
        // The device list is captured by value, so the responder stays valid after the argument is
        // gone. Each reply carries the nonce of the request it answers, so every copy of a request
        // is answered by each device.
        socket_->SetResponder([devices, delayMs](const SentDatagram& sent, FakeSocket& socket) {
            for (const auto& record : devices)
                socket.Deliver(test::SearchReply(record, NonceOfRequest(sent.bytes), TestSecret()),
                               delayMs, record.IpAddress);
        });
    }

    // The offsets come from unsigned subtraction, so they stay right across a clock wrap. They
    // cover every datagram since the fixture began, so start must come before all of them.
    std::vector<std::uint32_t> SendTimes(std::uint32_t start) const {
        std::vector<std::uint32_t> times;
        for (const auto& sent : socket_->Sent())
            times.push_back(sent.atMs - start);
        return times;
    }

    // GetDeviceInfo returns false past the last entry, which ends the walk; the addresses come out
    // in table order.
    std::vector<std::string> Ips() const {
        std::vector<std::string> ips;
        DeviceInfo info;
        for (int i = 0; client_.GetDeviceInfo(i, info); ++i)
            ips.push_back(info.ip);
        return ips;
    }

    // Names come from a snapshot of the table, in the order the entries were first stored.
    Texts Names() const {
        Texts names;
        for (const auto& entry : client_.Table().Snapshot())
            names.push_back(entry.name);
        return names;
    }

    // Tests read this fake time before and after each call to measure how long the call ran.
    FakeClock clock_;
    // This must be declared before client_. Members are initialised in order of declaration, so if
    // it came after client_, its nullptr initialiser would run after the factory had set it and
    // would wipe the pointer.
    FakeSocket* socket_ = nullptr;
    // The host's interfaces: none but loopback unless a test adds some.
    std::vector<NetworkInterface> interfaces_;
    // Declared last, because its constructor reads clock_ and interfaces_ and calls a factory that
    // writes socket_.
    ProtocolClient client_;
    // The responder in ConnectDevicesAsksEveryAddressAtOnceForTheWholeWindow reads this, so the
    // test sets it before the connect begins.
    std::uint32_t start_ = 0;
};

// A 7 s search sends its copies at 0, 2000, 4000 and 6000 ms and returns only at 7000. There is no
// copy at 7000, because the window has ended by then.
TEST_F(SearchExchangeTest, BroadcastSearchRepeatsOneRequestEveryTwoSeconds) {
    const std::uint32_t start = clock_.NowMs();
    int idleCalls = 0;
    EXPECT_EQ(client_.SearchAllDevices(7, [&] { ++idleCalls; }), DEV_OK);
    EXPECT_EQ(clock_.NowMs() - start, 7000u);
    EXPECT_EQ(SendTimes(start), (std::vector<std::uint32_t>{0, 2000, 4000, 6000}));
    const auto& first = socket_->Sent().front();
    EXPECT_EQ(first.bytes.size(), kSearchRequestSize);
    // A connect's request starts with 0 instead, as the connect tests show, so this 0x80 marks the
    // copy as a broadcast.
    EXPECT_EQ(first.bytes[0], 0x80);
    EXPECT_EQ(first.bytes[1], REQ_SEARCH);
    EXPECT_EQ(first.bytes[2], 0);
    EXPECT_EQ(first.bytes[3], 16);
    EXPECT_TRUE(DigestMatches(first.bytes, TestSecret()));
    EXPECT_EQ(first.to.address, kLoopbackBroadcast);
    EXPECT_EQ(first.to.port, 19000);
    for (const auto& copy : socket_->Sent())
        EXPECT_EQ(copy.bytes, first.bytes);
    // The window is served at least every few milliseconds throughout.
    EXPECT_GE(idleCalls, 7000 / static_cast<int>(kIdleSliceMs));
}

// A connect has no duration argument: three copies two seconds apart, then it gives up one second
// after the last copy.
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

// Ten replies to the one request, all 10 ms after it, are each stored, in the order they arrived,
// and each marked as found by broadcast.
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

// Three devices answer each copy of the request 20, 300 and 900 ms after it;
// a fourth, back from a restart, answers only the copies sent 1200 ms or
// more after the search began, 20 ms after each. The request goes out every
// 500 ms of a 3 s window. The cases run in turn on one client: each search
// keeps the devices the earlier ones stored.
TEST_F(SearchExchangeTest,
       SearchUntilAnsweredRepeatsItsRequestAndEndsOnceEveryDeviceWantedHasAnswered) {
    // mac(n) is the address MakeRecord gives the device built with tail n, so mac(1) is A, mac(4)
    // is D and mac(9) belongs to no device.
    const auto mac = [](std::uint8_t tail) { return MacBytes{0x02, 0x51, 0x00, 0x00, 0x00, tail}; };
    std::uint32_t began = 0;
    socket_->SetResponder([&](const SentDatagram& sent, FakeSocket& socket) {
        const Nonce nonce = NonceOfRequest(sent.bytes);
        const std::pair<const char*, std::uint32_t> devices[] = {
            {"A", 20}, {"B", 300}, {"C", 900}, {"D", 20}};
        for (std::uint8_t i = 0; i < 4; ++i) {
            // began is reset for each case, so D stays silent through the first 1200 ms of every
            // search, not only of the first.
            if (i == 3 && sent.atMs - began < 1200)
                continue;
            const DeviceRecord record =
                MakeRecord(devices[i].first, i + 1, {10, 0, 0, static_cast<std::uint8_t>(i + 1)});
            socket.Deliver(test::SearchReply(record, nonce, TestSecret()), devices[i].second,
                           record.IpAddress);
        }
    });
    // The copies of a full 3 s window. None goes out at 3000, because the window ends there.
    const Times everyCopy{0, 500, 1000, 1500, 2000, 2500};
    const struct {
        const char* name;
        std::set<MacBytes> wanted;
        std::uint32_t endsAtMs;
        Times copies;
        Texts answered;
    } cases[] = {
        {"none wanted: the whole window", {}, 3000, everyCopy, {"A", "B", "C", "D"}},
        {"one never heard: the whole window",
         {mac(1), mac(9)},
         3000,
         everyCopy,
         {"A", "B", "C", "D"}},
        {"the first two", {mac(2), mac(1)}, 300, {0}, {"A", "B"}},
        {"the first", {mac(1)}, 20, {0}, {"A"}},
        {"one answering later than a copy's period", {mac(3)}, 900, {0, 500}, {"A", "B", "C"}},
        {"one heard only by a later copy",
         {mac(4), mac(1)},
         1520,
         {0, 500, 1000, 1500},
         {"A", "B", "C", "D"}},
    };
    // Tracing "one heard only by a later copy": A answers copy 0 at 20 ms. D ignores copies 0, 500
    // and 1000, then answers the 1500 copy 20 ms later. The search therefore ends at 1520, after
    // four copies.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        began = clock_.NowMs();
        // Counting only the sends after this point keeps each case's copies apart from the earlier
        // cases'.
        const std::size_t sentBefore = socket_->Sent().size();
        EXPECT_EQ(client_.SearchUntilAnswered(std::chrono::seconds(3),
                                              std::chrono::milliseconds(500), c.wanted),
                  DEV_OK);
        EXPECT_EQ(clock_.NowMs() - began, c.endsAtMs);
        Times copies;
        for (std::size_t i = sentBefore; i < socket_->Sent().size(); ++i) {
            copies.push_back(socket_->Sent()[i].atMs - began);
            EXPECT_EQ(socket_->Sent()[i].bytes, socket_->Sent()[sentBefore].bytes);
        }
        EXPECT_EQ(copies, c.copies);
        // The answered flag marks only the devices heard by this search, so devices kept from
        // earlier cases do not count.
        Texts answered;
        for (const auto& device : client_.Table().Snapshot()) {
            if (device.answered)
                answered.push_back(device.name);
        }
        EXPECT_EQ(answered, c.answered);
        // Ended early, it drops nobody it did not hear.
        EXPECT_EQ(client_.GetDeviceCount(), 4);
    }
}

// The late device answers each copy 1500 ms after it, for example at 1500 and 3500. A connect does
// not end at its first answer, so both replies are stored.
TEST_F(SearchExchangeTest, ConnectWaitsItsWholeWindowAndStoresEveryDeviceAnsweringThere) {
    // Two devices hold 10.0.0.7; one answers at once, the other late.
    const Ipv4Bytes address{10, 0, 0, 7};
    socket_->SetResponder([&](const SentDatagram& sent, FakeSocket& socket) {
        const Nonce nonce = NonceOfRequest(sent.bytes);
        socket.Deliver(test::SearchReply(MakeRecord("First", 1, address), nonce, TestSecret()), 30,
                       address);
        socket.Deliver(test::SearchReply(MakeRecord("Second", 2, address), nonce, TestSecret()),
                       1500, address);
    });
    const std::uint32_t start = clock_.NowMs();
    EXPECT_EQ(client_.ConnectDevice("10.0.0.7"), DEV_OK);
    EXPECT_EQ(clock_.NowMs() - start, 5000u);
    EXPECT_EQ(SendTimes(start), (Times{0, 2000, 4000}));
    EXPECT_EQ(Names(), (Texts{"First", "Second"}));
    for (const auto& device : client_.Table().Snapshot()) {
        EXPECT_EQ(device.address, address);
        EXPECT_FALSE(device.foundByBroadcast);
    }
}

// Only the source address of a reply decides whom it answers; the address inside the record is not
// used for that.
TEST_F(SearchExchangeTest, AReplyFromAnotherSourceIsNoAnswerWhateverItsRecordSays) {
    // Whatever holds 10.0.0.99 answers with a record naming the address asked.
    socket_->SetResponder([](const SentDatagram& sent, FakeSocket& socket) {
        socket.Deliver(test::SearchReply(MakeRecord("Impostor", 1, {10, 0, 0, 7}),
                                         NonceOfRequest(sent.bytes), TestSecret()),
                       10, {10, 0, 0, 99});
    });
    EXPECT_EQ(client_.ConnectDevice("10.0.0.7"), DEV_NO_ANSWER);
    EXPECT_EQ(client_.GetDeviceCount(), 0);
}

// The device is listed at the address its reply came from, and the address in its record is kept
// apart. The silent .99 makes the result DEV_NO_ANSWER even though .12 answered.
TEST_F(SearchExchangeTest, ADeviceIsListedAtTheAddressItAnswersFromNotTheOneItsRecordNames) {
    // The device lives at .12; its record says .99.
    const DeviceRecord misrecorded = MakeRecord("Moved", 1, {10, 0, 0, 99});
    socket_->SetResponder([&](const SentDatagram& sent, FakeSocket& socket) {
        if (sent.to.address == Ipv4Bytes{10, 0, 0, 12})
            socket.Deliver(test::SearchReply(misrecorded, NonceOfRequest(sent.bytes), TestSecret()),
                           10, {10, 0, 0, 12});
    });
    const std::vector<Ipv4Bytes> addresses{{10, 0, 0, 12}, {10, 0, 0, 99}};
    EXPECT_EQ(client_.ConnectDevices(addresses), DEV_NO_ANSWER);
    const auto table = client_.Table().Snapshot();
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].address, (Ipv4Bytes{10, 0, 0, 12}));
    EXPECT_EQ(table[0].recordAddress, (Ipv4Bytes{10, 0, 0, 99}));
    EXPECT_EQ(Ips(), Texts{"10.0.0.12"});

    // Asked alone, .99 is still nobody's address; .12 is the device's.
    EXPECT_EQ(client_.ConnectDevice("10.0.0.99"), DEV_NO_ANSWER);
    // A second answer from the same device updates its one entry and adds no new one, so the count
    // stays at 1.
    EXPECT_EQ(client_.ConnectDevice("10.0.0.12"), DEV_OK);
    EXPECT_EQ(client_.GetDeviceCount(), 1);
}

// The second address answers only copies sent 2000 ms or more after start_, so only the last two
// copies get a reply from it. It is still stored, because a connect waits out its whole window.
TEST_F(SearchExchangeTest, ConnectDevicesAsksEveryAddressAtOnceForTheWholeWindow) {
    const Ipv4Bytes first{10, 0, 0, 7};
    const Ipv4Bytes second{10, 0, 0, 8};
    // Each address answers for itself only, the second one late.
    socket_->SetResponder([&](const SentDatagram& sent, FakeSocket& socket) {
        const Nonce nonce = NonceOfRequest(sent.bytes);
        if (sent.to.address == first)
            socket.Deliver(test::SearchReply(MakeRecord("A", 1, first), nonce, TestSecret()), 10,
                           first);
        if (sent.to.address == second && sent.atMs - start_ >= 2000)
            socket.Deliver(test::SearchReply(MakeRecord("B", 2, second), nonce, TestSecret()), 10,
                           second);
    });
    start_ = clock_.NowMs();
    // The first address is listed twice but is asked only once per copy, as the send list below
    // shows.
    const std::vector<Ipv4Bytes> addresses{first, second, first};
    EXPECT_EQ(client_.ConnectDevices(addresses), DEV_OK);
    EXPECT_EQ(clock_.NowMs() - start_, 5000u);
    // Both at once, one request between them, every copy to each.
    std::vector<std::pair<std::uint32_t, Ipv4Bytes>> sends;
    for (const auto& sent : socket_->Sent()) {
        sends.emplace_back(sent.atMs - start_, sent.to.address);
        EXPECT_EQ(sent.bytes, socket_->Sent().front().bytes);
    }
    EXPECT_EQ(sends, (std::vector<std::pair<std::uint32_t, Ipv4Bytes>>{{0, first},
                                                                       {0, second},
                                                                       {2000, first},
                                                                       {2000, second},
                                                                       {4000, first},
                                                                       {4000, second}}));
    EXPECT_EQ(Names(), (Texts{"A", "B"}));
}

TEST_F(SearchExchangeTest, AnAddressOnAnAttachedLanIsAlsoAskedByBroadcastThere) {
    interfaces_ = {
        {.index = 1,
         .name = "lo",
         .address = Ipv4Bytes{127, 0, 0, 1},
         .netmask = Ipv4Bytes{255, 0, 0, 0},
         .up = true,
         .loopback = true},
        {.index = 2,
         .name = "eth0",
         .address = Ipv4Bytes{10, 0, 0, 1},
         .netmask = Ipv4Bytes{255, 255, 255, 0},
         .up = true,
         .canBroadcast = true},
        {.index = 3,
         .name = "eth1",
         .address = Ipv4Bytes{192, 168, 5, 1},
         .netmask = Ipv4Bytes{255, 255, 255, 0},
         .up = true,
         .canBroadcast = true},
    };
    const Ipv4Bytes shared{10, 0, 0, 7};
    const Ipv4Bytes other{10, 0, 0, 50};
    // ARP picked one device of 10.0.0.7: only it hears the unicast. The
    // broadcast reaches both, and the device at .50 besides.
    socket_->SetResponder([&](const SentDatagram& sent, FakeSocket& socket) {
        const Nonce nonce = NonceOfRequest(sent.bytes);
        const auto reply = [&](const char* name, std::uint8_t mac, const Ipv4Bytes& from) {
            socket.Deliver(test::SearchReply(MakeRecord(name, mac, from), nonce, TestSecret()), 10,
                           from);
        };
        if (sent.to.address == shared) {
            reply("Picked", 1, shared);
        } else if (sent.to.address == kLimitedBroadcast) {
            reply("Picked", 1, shared);
            reply("Hidden", 2, shared);
            reply("Other", 3, other);
        }
    });
    const std::vector<Ipv4Bytes> addresses{shared, {172, 16, 0, 1}};
    const std::uint32_t start = clock_.NowMs();
    EXPECT_EQ(client_.ConnectDevices(addresses), DEV_NO_ANSWER);
    EXPECT_EQ(clock_.NowMs() - start, 5000u);
    EXPECT_EQ(Names(), (Texts{"Picked", "Hidden"}));

    // Each copy: the two unicasts, and one broadcast by eth0 alone (its LAN
    // holds 10.0.0.7), from eth0's address, flagged as a broadcast, with the
    // same nonce.
    ASSERT_EQ(socket_->Sent().size(), 9u);
    const auto& unicast = socket_->Sent()[0];
    const auto& broadcast = socket_->Sent()[2];
    EXPECT_EQ(unicast.to.address, shared);
    EXPECT_EQ(unicast.bytes[0], 0);
    EXPECT_EQ(broadcast.to.address, kLimitedBroadcast);
    EXPECT_EQ(broadcast.interfaceIndex, 2u);
    EXPECT_EQ(broadcast.source, (Ipv4Bytes{10, 0, 0, 1}));
    EXPECT_EQ(broadcast.bytes[0], 0x80);
    EXPECT_TRUE(DigestMatches(broadcast.bytes, TestSecret()));
    EXPECT_EQ(NonceOfRequest(broadcast.bytes), NonceOfRequest(unicast.bytes));
    EXPECT_EQ(SendTimes(start), (Times{0, 0, 0, 2000, 2000, 2000, 4000, 4000, 4000}));
}

// The four addresses share one 5 s deadline rather than waiting 5 s each. An empty list returns
// DEV_OK at once, with no time passing.
TEST_F(SearchExchangeTest, ConnectDevicesWithSilentAddressesTakesOneDeadline) {
    Answer({MakeRecord("A", 1, {10, 0, 0, 1})});
    const std::vector<Ipv4Bytes> addresses{
        {10, 0, 0, 1}, {10, 0, 0, 2}, {10, 0, 0, 3}, {10, 0, 0, 4}};
    const std::uint32_t start = clock_.NowMs();
    EXPECT_EQ(client_.ConnectDevices(addresses), DEV_NO_ANSWER);
    EXPECT_EQ(clock_.NowMs() - start, 5000u);
    EXPECT_EQ(Ips(), (std::vector<std::string>{"10.0.0.1"}));
    EXPECT_EQ(client_.ConnectDevices({}), DEV_OK);
    EXPECT_EQ(clock_.NowMs() - start, 5000u);
}

// Each bad reply fails one check: one byte too long, one byte short, the request type instead of
// the reply type, a byte altered after sealing, a nonce from another request, or a datagram of
// 4000 bytes.
TEST_F(SearchExchangeTest, RepliesFailingAnyCheckAreDropped) {
    const DeviceRecord good = MakeRecord("Good", 1, {10, 0, 0, 1});
    socket_->SetResponder([&](const SentDatagram& sent, FakeSocket& socket) {
        const Nonce nonce = NonceOfRequest(sent.bytes);
        const auto reply = [&](std::uint8_t tail) {
            return test::SearchReply(MakeRecord("Bad", tail, {10, 0, 0, tail}), nonce,
                                     TestSecret());
        };
        auto longer = reply(2);
        longer.push_back(0);
        auto shorter = reply(3);
        shorter.pop_back();
        // The copy is sealed again after its type is changed, so it fails on its type alone.
        auto typeOne = reply(4);
        typeOne[1] = REQ_SEARCH;
        SealDatagram(typeOne, TestSecret());
        auto damaged = reply(5);
        damaged[40] ^= 1;
        auto otherNonce =
            test::SearchReply(MakeRecord("Bad", 6, {10, 0, 0, 6}), MakeNonce(), TestSecret());
        std::vector<std::uint8_t> huge(4000, 0);
        for (auto* bad : {&longer, &shorter, &typeOne, &damaged, &otherNonce, &huge})
            socket.Deliver(*bad);
        socket.Deliver(test::SearchReply(good, nonce, TestSecret()), 5, good.IpAddress);
    });
    ASSERT_EQ(client_.SearchAllDevices(1), DEV_OK);
    EXPECT_EQ(Ips(), (std::vector<std::string>{"10.0.0.1"}));
}

// The first search's responder does not answer; it only records the nonce. The late reply is
// queued between the two searches, and the second search must reject it because its nonce belongs
// to the first search.
TEST_F(SearchExchangeTest, LateReplyOfAnEarlierSearchIsDroppedByTheNext) {
    const DeviceRecord late = MakeRecord("Late", 1, {10, 0, 0, 1});
    Nonce firstNonce{};
    socket_->SetResponder(
        [&](const SentDatagram& sent, FakeSocket&) { firstNonce = NonceOfRequest(sent.bytes); });
    ASSERT_EQ(client_.SearchAllDevices(1), DEV_OK);
    socket_->SetResponder({});
    socket_->Deliver(test::SearchReply(late, firstNonce, TestSecret()));
    ASSERT_EQ(client_.SearchAllDevices(1), DEV_OK);
    EXPECT_EQ(client_.GetDeviceCount(), 0);
}

// Quiet and Both are found by broadcast, and Connected is found by a connect. The last search
// hears only Both, so it drops Quiet but keeps the silent Connected, because Connected was not
// found by broadcast.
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

// A zero-length window sends no copy, yet it still ends as a search that heard nobody and drops A,
// which was found by broadcast.
TEST_F(SearchExchangeTest, ZeroSecondSearchSendsNothingButForgetsBroadcastFinds) {
    Answer({MakeRecord("A", 1, {10, 0, 0, 1})});
    ASSERT_EQ(client_.SearchAllDevices(1), DEV_OK);
    const auto sentBefore = socket_->Sent().size();
    ASSERT_EQ(client_.SearchAllDevices(0), DEV_OK);
    EXPECT_EQ(socket_->Sent().size(), sentBefore);
    EXPECT_EQ(client_.GetDeviceCount(), 0);
}

// Contrast StoppedConnectKeepsTheListedDeviceItWasAsking: a connect that runs to its end and hears
// nothing removes the entry it asked.
TEST_F(SearchExchangeTest, ConnectToAListedDeviceThatIsSilentRemovesIt) {
    Answer({MakeRecord("A", 1, {10, 0, 0, 1}), MakeRecord("B", 2, {10, 0, 0, 2})});
    ASSERT_EQ(client_.SearchAllDevices(1), DEV_OK);
    socket_->SetResponder({});
    EXPECT_EQ(client_.ConnectDevice("10.0.0.1"), DEV_NO_ANSWER);
    EXPECT_EQ(Ips(), (std::vector<std::string>{"10.0.0.2"}));
}

// Gone is not held and does not answer, so it is dropped. Restarting is held, so it stays, marked
// silent, with its hold unchanged. Back answers, so its hold is cleared to kNone.
TEST_F(SearchExchangeTest, TheLookUpOfRestartedDevicesKeepsTheHeldOnesThatAreNotBackYet) {
    const DeviceRecord back = MakeRecord("Back", 1, {10, 0, 0, 1});
    const DeviceRecord restarting = MakeRecord("Restarting", 2, {10, 0, 0, 2});
    const DeviceRecord gone = MakeRecord("Gone", 3, {10, 0, 0, 3});
    Answer({back, restarting, gone});
    ASSERT_EQ(client_.SearchAllDevices(1), DEV_OK);
    client_.Table().HoldDevice(back.MacAddress, DeviceHold::kRestarting);
    client_.Table().HoldDevice(restarting.MacAddress, DeviceHold::kRestarting);

    // Back answers, Restarting does not yet; Gone was never held.
    Answer({MakeRecord("Back", 1, {10, 0, 0, 1})});
    const std::vector<Ipv4Bytes> addresses{back.IpAddress, restarting.IpAddress, gone.IpAddress};
    EXPECT_EQ(client_.ConnectRestartedDevices(addresses), DEV_NO_ANSWER);
    EXPECT_EQ(Names(), (Texts{"Back", "Restarting"}));
    const auto devices = client_.Table().Snapshot();
    EXPECT_EQ(devices[0].hold, DeviceHold::kNone);
    EXPECT_EQ(devices[1].hold, DeviceHold::kRestarting);
    EXPECT_TRUE(devices[1].silent);

    // The operator's next search tidies as always.
    EXPECT_EQ(client_.SearchAllDevices(1), DEV_OK);
    EXPECT_EQ(Names(), (Texts{"Back"}));
}

// The prompt parser refuses the broadcast address, so the first connect sends nothing. The three
// datagrams are the second connect's copies at 0, 2000 and 4000 ms.
TEST_F(SearchExchangeTest, InvalidAddressSendsNothing) {
    EXPECT_EQ(client_.ConnectDevice("255.255.255.255"), DEV_NO_ANSWER);
    EXPECT_EQ(client_.ConnectDevice("1.2.3"), DEV_NO_ANSWER);  // 1.2.0.3: a real address
    EXPECT_EQ(socket_->Sent().size(), 3u);
}

// The clock stands 1000 ms short of wrapping, at 4294966295. The 3 s deadline wraps to 1999, and
// the search must still run its full 3000 ms, sending copies at 0 and 2000 only.
TEST_F(SearchExchangeTest, ClockWrapDoesNotUpsetTheDeadline) {
    clock_.Advance(0xFFFFFFFFu - clock_.NowMs() - 1000);
    const std::uint32_t start = clock_.NowMs();
    EXPECT_EQ(client_.SearchAllDevices(3), DEV_OK);
    EXPECT_EQ(clock_.NowMs() - start, 3000u);
    EXPECT_EQ(SendTimes(start), (std::vector<std::uint32_t>{0, 2000}));
}

// The table is captured while the device is silent, so a search that ran would have dropped A and
// changed it. No send, no time passing and no idle call shows that each call returned before
// starting.
TEST_F(SearchExchangeTest, StopRequestedBeforehandSendsNothingAndKeepsTheTable) {
    Answer({MakeRecord("A", 1, {10, 0, 0, 1})});
    ASSERT_EQ(client_.SearchAllDevices(1), DEV_OK);
    // Silent now: a search that ran would drop it.
    socket_->SetResponder({});
    const auto table = client_.Table().Snapshot();
    const auto sent = socket_->Sent().size();
    const std::uint32_t start = clock_.NowMs();
    std::stop_source stop;
    stop.request_stop();

    EXPECT_EQ(client_.SearchAllDevices(7, {}, stop.get_token()), DEV_STOPPED);
    EXPECT_EQ(client_.SearchAllDevices(
                  7, [] { ADD_FAILURE() << "window served"; }, stop.get_token()),
              DEV_STOPPED);
    EXPECT_EQ(client_.ConnectDevice("10.0.0.1", stop.get_token()), DEV_STOPPED);
    EXPECT_EQ(socket_->Sent().size(), sent);
    EXPECT_EQ(clock_.NowMs(), start);
    EXPECT_EQ(client_.Table().Snapshot(), table);
}

struct SearchStopCase {
    const char* name;
    bool broadcast;  // a 7 s broadcast search, else a connect to 10.0.0.7
    std::uint32_t stopAtMs;
    Times sendTimes;
};

void PrintTo(const SearchStopCase& c, std::ostream* out) {
    *out << c.name << " (stop at " << c.stopAtMs << " ms)";
}

class SearchStopTest : public SearchExchangeTest,
                       public testing::WithParamInterface<SearchStopCase> {};

// stop.AtMs() is the moment the timing check measures from. The second half checks that the
// stopped exchange left nothing behind that keeps the next one from storing the device.
TEST_P(SearchStopTest, EndsWithin100msAndTheNextSearchFindsTheDevice) {
    const SearchStopCase& c = GetParam();
    const std::uint32_t start = clock_.NowMs();
    const TimedStop stop(*socket_, start + c.stopAtMs);
    const DevResult stopped = c.broadcast ? client_.SearchAllDevices(7, {}, stop.Token())
                                          : client_.ConnectDevice("10.0.0.7", stop.Token());
    EXPECT_EQ(stopped, DEV_STOPPED);
    // Unsigned: an end before the stop would count as far too late.
    EXPECT_LE(clock_.NowMs() - stop.AtMs(), 100u);
    EXPECT_EQ(SendTimes(start), c.sendTimes);

    Answer({MakeRecord("Target", 7, {10, 0, 0, 7})});
    const DevResult next =
        c.broadcast ? client_.SearchAllDevices(1) : client_.ConnectDevice("10.0.0.7");
    EXPECT_EQ(next, DEV_OK);
    EXPECT_EQ(Ips(), Texts{"10.0.0.7"});
    // A 1 s search sends once; a connect runs its 5 s, sending three times.
    EXPECT_EQ(socket_->Sent().size(), c.sendTimes.size() + (c.broadcast ? 1 : 3));
}

// Stopping at 3999 ms comes before the 4000 ms copy is due, so only two copies go out. Stopping at
// 4990 ms comes after all three of a connect's copies.
INSTANTIATE_TEST_SUITE_P(
    Stages, SearchStopTest,
    testing::Values(SearchStopCase{"BroadcastRightAfterTheFirstCopy", true, 1, {0}},
                    SearchStopCase{"BroadcastBetweenCopies", true, 3000, {0, 2000}},
                    SearchStopCase{"BroadcastJustBeforeACopyIsDue", true, 3999, {0, 2000}},
                    SearchStopCase{"ConnectWaitingForTheReply", false, 2500, {0, 2000}},
                    SearchStopCase{"ConnectJustBeforeItsDeadline", false, 4990, {0, 2000, 4000}}),
    [](const testing::TestParamInfo<SearchStopCase>& param) { return param.param.name; });

// D answers copy 0 at 1500 ms, before the stop at 2500, so D is stored. Its reply to the 2000 ms
// copy would come at 3500 ms, after the stop. A and B are silent but kept, because a stopped
// search drops no one.
TEST_F(SearchExchangeTest, StoppedBroadcastSearchKeepsKnownDevicesAndTheOnesItFound) {
    const DeviceRecord a = MakeRecord("A", 1, {10, 0, 0, 1});
    const DeviceRecord b = MakeRecord("B", 2, {10, 0, 0, 2});
    const DeviceRecord c = MakeRecord("C", 3, {10, 0, 0, 3});
    const DeviceRecord d = MakeRecord("D", 4, {10, 0, 0, 4});
    Answer({a, b});
    ASSERT_EQ(client_.SearchAllDevices(1), DEV_OK);
    Answer({c});
    ASSERT_EQ(client_.ConnectDevice("10.0.0.3"), DEV_OK);

    // A and B have gone quiet; D answers, 1.5 s after each copy.
    Answer({d}, 1500);
    const TimedStop stop(*socket_, clock_.NowMs() + 2500);
    ASSERT_EQ(client_.SearchAllDevices(7, {}, stop.Token()), DEV_STOPPED);
    const auto table = client_.Table().Snapshot();
    EXPECT_EQ(Names(), (Texts{"A", "B", "C", "D"}));
    ASSERT_EQ(table.size(), 4u);
    EXPECT_TRUE(table[0].foundByBroadcast);
    EXPECT_TRUE(table[1].foundByBroadcast);
    EXPECT_FALSE(table[2].foundByBroadcast);
    EXPECT_TRUE(table[3].foundByBroadcast);

    // The stopped search left no marks behind: a connect that D answers drops nobody.
    Answer({d});
    // The connect answered by D would drop any device still marked by the stopped search, so
    // keeping all four shows that it left no marks.
    ASSERT_EQ(client_.ConnectDevice("10.0.0.4"), DEV_OK);
    EXPECT_EQ(Names(), (Texts{"A", "B", "C", "D"}));

    // A search that runs to its end drops A and B, and D found by broadcast again.
    ASSERT_EQ(client_.SearchAllDevices(1), DEV_OK);
    // C stays because it was found by a connect. A and B, found by broadcast, are dropped.
    EXPECT_EQ(Names(), (Texts{"C", "D"}));
}

TEST_F(SearchExchangeTest, StoppedConnectKeepsTheListedDeviceItWasAsking) {
    Answer({MakeRecord("A", 1, {10, 0, 0, 1}), MakeRecord("B", 2, {10, 0, 0, 2})});
    ASSERT_EQ(client_.SearchAllDevices(1), DEV_OK);
    socket_->SetResponder({});
    const TimedStop stop(*socket_, clock_.NowMs() + 2500);
    EXPECT_EQ(client_.ConnectDevice("10.0.0.1", stop.Token()), DEV_STOPPED);
    EXPECT_EQ(Ips(), (Texts{"10.0.0.1", "10.0.0.2"}));
}

TEST_F(SearchExchangeTest, SearchServingAWindowStopsFromItsIdleCallback) {
    Answer({MakeRecord("A", 1, {10, 0, 0, 1})});
    const std::uint32_t start = clock_.NowMs();
    // The window's Stop button, pressed a second in while the window is served.
    std::stop_source stop;
    std::optional<std::uint32_t> pressedAt;
    // TimeReached is used for the comparison rather than operator>=, so that the moment one second
    // in is found correctly across a clock wrap. pressedAt makes the stop request happen only
    // once.
    const auto serveWindow = [&] {
        if (!pressedAt && TimeReached(clock_.NowMs(), start + 1000)) {
            pressedAt = clock_.NowMs();
            stop.request_stop();
        }
    };
    EXPECT_EQ(client_.SearchAllDevices(7, serveWindow, stop.get_token()), DEV_STOPPED);
    ASSERT_TRUE(pressedAt);
    EXPECT_LE(clock_.NowMs() - *pressedAt, 100u);
    // Only copy 0 goes out before the stop. A's reply to it, 10 ms later, is still stored.
    EXPECT_EQ(SendTimes(start), Times{0});
    EXPECT_EQ(Ips(), Texts{"10.0.0.1"});

    const std::uint32_t next = clock_.NowMs();
    int served = 0;
    // A search run with no stop token uses its whole 1000 ms and calls the idle callback.
    EXPECT_EQ(client_.SearchAllDevices(1, [&] { ++served; }), DEV_OK);
    EXPECT_EQ(clock_.NowMs() - next, 1000u);
    EXPECT_GT(served, 0);
    EXPECT_EQ(Ips(), Texts{"10.0.0.1"});
}

struct SendFailureCase {
    const char* name;
    bool broadcast;  // a 7 s broadcast search, else a connect to 10.0.0.7
    DevResult result;
    Times sendTimes;
};

void PrintTo(const SendFailureCase& c, std::ostream* out) {
    *out << c.name << " (" << DevResultName(c.result) << ")";
}

class SearchSendFailureTest : public SearchExchangeTest,
                              public testing::WithParamInterface<SendFailureCase> {};

// Failing sends leave the schedule unchanged. The broadcast search still returns DEV_OK, while the
// connect returns DEV_NO_ANSWER. The system's error is kept in LastSendError, and since nothing
// was sent, nothing is stored.
TEST_P(SearchSendFailureTest, KeepsItsScheduleAndReportsTheSystemsReason) {
    const SendFailureCase& c = GetParam();
    // It would answer, but nothing reaches it.
    Answer({MakeRecord("Target", 7, {10, 0, 0, 7})});
    socket_->FailSends(kUnreachable);
    const std::uint32_t start = clock_.NowMs();
    const DevResult result =
        c.broadcast ? client_.SearchAllDevices(7) : client_.ConnectDevice("10.0.0.7");
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(client_.LastSendError(), kUnreachable);
    EXPECT_EQ(SendTimes(start), c.sendTimes);
    EXPECT_EQ(clock_.NowMs() - start, c.broadcast ? 7000u : 5000u);
    EXPECT_EQ(client_.GetDeviceCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Searches, SearchSendFailureTest,
    testing::Values(SendFailureCase{"Broadcast", true, DEV_OK, {0, 2000, 4000, 6000}},
                    SendFailureCase{"Connect", false, DEV_NO_ANSWER, {0, 2000, 4000}}),
    [](const testing::TestParamInfo<SendFailureCase>& param) { return param.param.name; });

TEST_F(SearchExchangeTest, SearchThatCouldSendNothingDropsNobody) {
    Answer({MakeRecord("Target", 7, {10, 0, 0, 7}), MakeRecord("Other", 8, {10, 0, 0, 8})});
    ASSERT_EQ(client_.SearchAllDevices(1), DEV_OK);
    ASSERT_EQ(client_.GetDeviceCount(), 2);
    socket_->FailSends(kUnreachable);
    EXPECT_EQ(client_.SearchAllDevices(3), DEV_OK);
    EXPECT_EQ(client_.ConnectDevice("10.0.0.7"), DEV_NO_ANSWER);
    // Nobody was asked, so nobody is known to be gone.
    EXPECT_EQ(client_.GetDeviceCount(), 2);
    socket_->FailSends({});
    Answer({MakeRecord("Target", 7, {10, 0, 0, 7})});
    EXPECT_EQ(client_.SearchAllDevices(1), DEV_OK);
    EXPECT_EQ(client_.GetDeviceCount(), 1);
}

TEST_F(SearchExchangeTest, ACopyThatLeftMeansThereIsNoSendFailureToReport) {
    // Only the first copy fails; then every copy but the first.
    for (const bool firstFails : {true, false}) {
        const std::error_code first = firstFails ? kUnreachable : std::error_code();
        const std::error_code later = firstFails ? std::error_code() : kUnreachable;
        socket_->FailSends(first);
        // The switch comes at 1000 ms, between copy 0 and the 2000 ms copy. In both rounds, at
        // least one copy goes out without failing.
        socket_->At(clock_.NowMs() + 1000, [this, later] { socket_->FailSends(later); });
        EXPECT_EQ(client_.ConnectDevice("10.0.0.7"), DEV_NO_ANSWER) << firstFails;
        EXPECT_EQ(client_.LastSendError(), std::error_code()) << firstFails;
    }
}

TEST_F(SearchExchangeTest, EveryOperationStartsWithoutTheLastOnesSendFailure) {
    struct Next {
        const char* name;
        std::function<DevResult()> run;
        DevResult result;
    };
    std::stop_source stopped;
    stopped.request_stop();
    const std::vector<Next> operations{
        {"answered connect", [&] { return client_.ConnectDevice("10.0.0.7"); }, DEV_OK},
        {"answered search", [&] { return client_.SearchAllDevices(1); }, DEV_OK},
        {"unanswered connect", [&] { return client_.ConnectDevice("10.0.0.8"); }, DEV_NO_ANSWER},
        {"connect to no address", [&] { return client_.ConnectDevice("device"); }, DEV_NO_ANSWER},
        {"search stopped beforehand",
         [&] { return client_.SearchAllDevices(1, {}, stopped.get_token()); }, DEV_STOPPED},
    };
    Answer({MakeRecord("Target", 7, {10, 0, 0, 7})});
    // Each operation follows a failed connect that leaves kUnreachable behind. It must clear that
    // error even when it sends nothing: the connect with an unparsable address, and the search
    // stopped beforehand.
    for (const Next& next : operations) {
        socket_->FailSends(kUnreachable);
        ASSERT_EQ(client_.ConnectDevice("10.0.0.7"), DEV_NO_ANSWER);
        ASSERT_EQ(client_.LastSendError(), kUnreachable);
        socket_->FailSends({});
        EXPECT_EQ(next.run(), next.result) << next.name;
        EXPECT_EQ(client_.LastSendError(), std::error_code()) << next.name;
    }
}

// The factory returns no socket. Both operations report DEV_SOCKET_ERROR and leave a text
// explaining why in LastSocketError.
TEST(SearchExchangeSocket, FailureToOpenTheSocketIsReported) {
    FakeClock clock;
    ProtocolClient client(TestSecret(), {}, clock, [] { return nullptr; });
    EXPECT_EQ(client.SearchAllDevices(1), DEV_SOCKET_ERROR);
    EXPECT_EQ(client.ConnectDevice("10.0.0.1"), DEV_SOCKET_ERROR);
    EXPECT_FALSE(client.LastSocketError().empty());
}

}  // namespace
}  // namespace quorvel

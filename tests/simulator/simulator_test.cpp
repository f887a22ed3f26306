/*
 * Tests the simulator against a loopback client. A fleet of generated devices answers sealed
 * search requests, and the tests check which devices answer, what each reply decodes to, and which
 * bad datagrams are dropped. They also cover how device fault flags alter replies, reply timing,
 * and the Start, Run, Stop lifecycle and its log. From the expectations, generated device n has
 * MAC 02-51-00-00-00-0n and address 127.0.0.(10+n). Most fixture tests send a fence search to a
 * device that must answer and treat everything received before its reply as the full answer to the
 * earlier request.
 */
#include "simulator/simulator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "protocol/device_table.h"
#include "search_client.h"
#include "simulator/running_simulator.h"
#include "support/loopback_fleet.h"
#include "support/test_secret.h"

namespace quorvel {
namespace {

using test::DecodeReply;
using test::kLoopbackBroadcast;
using test::LoopbackClient;
using test::MakeSearchRequest;
using test::TestFleet;
using test::TestSecret;

// Second generated device; it answers in every fleet used here, so it serves as the default fence.
constexpr Ipv4Bytes kSecond{127, 0, 0, 12};

// MAC text of each reply, which must be whole, sealed and echo nonce.
std::multiset<std::string> MacsOf(const std::vector<std::vector<std::uint8_t>>& replies,
                                  const Nonce& nonce) {
    // A multiset keeps duplicates, so a device answering twice fails equality with the expected
    // set. A reply that does not decode counts as a failure but adds no MAC.
    std::multiset<std::string> macs;
    for (const auto& reply : replies) {
        const auto decoded = DecodeReply(reply, TestSecret());
        EXPECT_TRUE(decoded && decoded->size == kSearchReplySize && decoded->digestMatches &&
                    decoded->echo == nonce);
        if (decoded)
            macs.insert(MacToText(decoded->record.MacAddress));
    }
    return macs;
}

class SimulatorTest : public testing::Test {
protected:
    // Replaces any running simulator with one serving these devices, and requires both the
    // simulator and the fixture's client to be ready.
    void StartFleet(std::vector<DeviceConfig> devices) {
        sim_.emplace(TestFleet(std::move(devices)));
        ASSERT_TRUE(sim_->Ok()) << sim_->Error();
        ASSERT_TRUE(client_.Ok());
    }

    // Replies to a search sent to destination, collected until a search to
    // fenceDevice (which must answer) shows that no more are coming.
    std::vector<std::vector<std::uint8_t>> SearchAndCollect(
        const Ipv4Bytes& destination, bool flag, Nonce& nonce,
        const Ipv4Bytes& fenceDevice = kSecond) {
        nonce = client_.Search(destination, sim_->Port(), flag, TestSecret());
        const Nonce fence = client_.Search(fenceDevice, sim_->Port(), false, TestSecret());
        auto replies = client_.ReceiveUntilFence(fence, TestSecret());
        EXPECT_TRUE(replies) << "the fence reply never came";
        // A missing fence has already failed the test; the empty list lets the caller's own checks
        // still run.
        return replies.value_or(std::vector<std::vector<std::uint8_t>>{});
    }

    std::optional<RunningSimulator> sim_;
    LoopbackClient client_;
};

// The flag with the broadcast address must bring each of the three devices exactly once.
TEST_F(SimulatorTest, FlaggedRequestToLoopbackBroadcastIsAnsweredByEveryDevice) {
    StartFleet(GenerateDevices(3));
    Nonce nonce{};
    const auto replies = SearchAndCollect(kLoopbackBroadcast, true, nonce);
    EXPECT_EQ(MacsOf(replies, nonce),
              (std::multiset<std::string>{"02-51-00-00-00-01", "02-51-00-00-00-02",
                                          "02-51-00-00-00-03"}));
}

TEST_F(SimulatorTest, RequestWhoseScopeIsEveryDevice) {
    StartFleet(GenerateDevices(3));
    // A broadcast destination without the flag, and the flag on a device's own address.
    for (const auto& [destination, flag] :
         {std::pair{kLoopbackBroadcast, false}, std::pair{Ipv4Bytes{127, 0, 0, 13}, true}}) {
        Nonce nonce{};
        EXPECT_EQ(MacsOf(SearchAndCollect(destination, flag, nonce), nonce).size(), 3u)
            << FormatIpv4(destination) << " flag " << flag;
    }
}

// Plain Receive instead of a fence. The reply to the later request arriving next shows that no
// second reply to the first request came before it.
TEST_F(SimulatorTest, RequestToOneDeviceIsAnsweredByThatDeviceAlone) {
    StartFleet(GenerateDevices(3));
    const Nonce nonce = client_.Search(kSecond, sim_->Port(), false, TestSecret());
    const auto reply = client_.Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(MacsOf({*reply}, nonce), (std::multiset<std::string>{"02-51-00-00-00-02"}));

    // Nothing more: the next datagram is the reply to a later request.
    const Nonce later = client_.Search(Ipv4Bytes{127, 0, 0, 13}, sim_->Port(), false, TestSecret());
    const auto next = client_.Receive();
    ASSERT_TRUE(next);
    EXPECT_EQ(MacsOf({*next}, later), (std::multiset<std::string>{"02-51-00-00-00-03"}));
}

TEST_F(SimulatorTest, RequestToAnAddressNoDeviceHoldsIsNotAnswered) {
    StartFleet(GenerateDevices(3));
    Nonce nonce{};
    EXPECT_TRUE(SearchAndCollect(Ipv4Bytes{127, 0, 0, 1}, false, nonce).empty());
    EXPECT_TRUE(SearchAndCollect(Ipv4Bytes{127, 0, 0, 99}, false, nonce).empty());
}

TEST_F(SimulatorTest, ReplyDecodesToTheConfiguredDevice) {
    DeviceConfig device = MakeGeneratedDevice(1);
    // The name holds bytes outside printable ASCII, so the record must carry the configured bytes
    // unchanged.
    device.name = "Lab \xe9t\x01 name";
    device.position = "Rack 9";
    device.ports = 32;
    device.mac = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
    device.firmware = "2.1.7";
    device.password = "pw";
    StartFleet({device});

    const Nonce nonce = client_.Search(kSecond, sim_->Port(), false, TestSecret());
    const auto reply = client_.Receive();
    ASSERT_TRUE(reply);
    const auto decoded = DecodeReply(*reply, TestSecret());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->size, kSearchReplySize);
    // The header is compared byte for byte, including its constant last byte.
    EXPECT_EQ(decoded->header, (std::array<std::uint8_t, 4>{0, RSP_SEARCH, 0, 132}));
    EXPECT_TRUE(decoded->digestMatches);
    EXPECT_EQ(decoded->echo, nonce);
    EXPECT_EQ(std::string(decoded->record.ServerName.data()), "Lab \xe9t\x01 name");
    EXPECT_EQ(std::string(decoded->record.ServerPosition.data()), "Rack 9");
    EXPECT_EQ(decoded->record.PortCount, 32);
    EXPECT_EQ(MacToText(decoded->record.MacAddress), "00-1A-2B-3C-4D-5E");
    EXPECT_EQ(decoded->record.IpAddress, kSecond);
    EXPECT_EQ(std::string(decoded->record.FirmwareVersion.data()), "2.1.7");
    // A non-empty password must show only as PasswordSet being 1.
    EXPECT_EQ(decoded->record.PasswordSet, 1u);
}

TEST_F(SimulatorTest, MalformedRequestsGetNoAnswer) {
    StartFleet(GenerateDevices(3));
    const auto good = MakeSearchRequest(MakeNonce(), true, TestSecret());
    auto sealed = [](std::vector<std::uint8_t> datagram) {
        SealDatagram(datagram, TestSecret());
        return datagram;
    };
    // Each altered request is resealed, except the digest case, so the named defect is the only
    // one present. The good request is 36 bytes, one more than the 35-byte case and one fewer than
    // the 37-byte case.
    auto longer = good;
    longer.push_back(0);
    auto wrongType = good;
    wrongType[1] = REQ_LOGIN;
    auto badDigest = good;
    badDigest.back() ^= 1;

    const struct {
        const char* name;
        std::vector<std::uint8_t> datagram;
    } cases[] = {
        {"35 bytes", sealed(std::vector<std::uint8_t>(good.begin(), good.end() - 1))},
        {"37 bytes", sealed(longer)},
        {"wrong type", sealed(wrongType)},
        {"wrong digest", badDigest},
        {"3 bytes", {0x80, REQ_SEARCH, 0}},
        {"2000 bytes", std::vector<std::uint8_t>(2000, REQ_SEARCH)},
    };
    // The fence after each case must come back with nothing before it, showing the bad datagram
    // drew no reply.
    for (const auto& c : cases) {
        ASSERT_TRUE(client_.Send(c.datagram, kLoopbackBroadcast, sim_->Port())) << c.name;
        const Nonce fence = client_.Search(kSecond, sim_->Port(), false, TestSecret());
        const auto before = client_.ReceiveUntilFence(fence, TestSecret());
        ASSERT_TRUE(before) << c.name;
        EXPECT_TRUE(before->empty()) << c.name;
    }
    // Fence searches are valid and not counted, so the drop count must equal the number of cases,
    // one per bad datagram.
    EXPECT_EQ(sim_->Get().Stats().datagramsDropped, std::size(cases));
}

TEST_F(SimulatorTest, SilentDeviceNeverAnswers) {
    auto devices = GenerateDevices(3);
    // The silent device must be absent from the broadcast answer and must also stay quiet when
    // addressed directly.
    devices[0].faults.silent = true;
    StartFleet(devices);
    Nonce nonce{};
    EXPECT_EQ(MacsOf(SearchAndCollect(kLoopbackBroadcast, true, nonce), nonce),
              (std::multiset<std::string>{"02-51-00-00-00-02", "02-51-00-00-00-03"}));
    EXPECT_TRUE(SearchAndCollect(devices[0].ip, false, nonce).empty());
}

TEST_F(SimulatorTest, FaultyRepliesLeaveTheSocketAsBuilt) {
    auto devices = GenerateDevices(4);
    devices[0].faults.oversize = true;
    devices[1].faults.wrongDigest = true;
    devices[2].faults.staleNonce = true;
    devices[3].faults.recordIp = Ipv4Bytes{10, 0, 0, 9};
    StartFleet(devices);

    // Replies are keyed by the last MAC byte, so device n's fault is checked at key n, and four
    // keys show each device answered once.
    std::map<std::uint8_t, test::DecodedReply> byMac;
    const Nonce nonce = client_.Search(kLoopbackBroadcast, sim_->Port(), true, TestSecret());
    for (int i = 0; i < 4; ++i) {
        const auto reply = client_.Receive();
        ASSERT_TRUE(reply);
        const auto decoded = DecodeReply(*reply, TestSecret());
        ASSERT_TRUE(decoded);
        byMac[decoded->record.MacAddress[5]] = *decoded;
    }
    ASSERT_EQ(byMac.size(), 4u);

    // Each fault changes one thing. Oversize adds a byte but keeps digest and nonce. wrongDigest
    // keeps the size. staleNonce keeps a valid digest with another nonce. recordIp changes only
    // the address in the record.
    EXPECT_EQ(byMac[1].size, kSearchReplySize + 1);
    EXPECT_TRUE(byMac[1].digestMatches);
    EXPECT_EQ(byMac[1].echo, nonce);

    EXPECT_EQ(byMac[2].size, kSearchReplySize);
    EXPECT_FALSE(byMac[2].digestMatches);

    EXPECT_TRUE(byMac[3].digestMatches);
    EXPECT_NE(byMac[3].echo, nonce);

    EXPECT_TRUE(byMac[4].digestMatches);
    EXPECT_EQ(byMac[4].echo, nonce);
    EXPECT_EQ(byMac[4].record.IpAddress, (Ipv4Bytes{10, 0, 0, 9}));

    // The record_ip device is still reached at its own address.
    const Nonce own = client_.Search(devices[3].ip, sim_->Port(), false, TestSecret());
    const auto reply = client_.Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(MacsOf({*reply}, own), (std::multiset<std::string>{"02-51-00-00-00-04"}));
}

TEST_F(SimulatorTest, DelayedDeviceAnswersAfterTheOthers) {
    auto devices = GenerateDevices(3);
    // With a 300 ms delay on the first device, its reply (MAC byte 1) must be the last of the
    // three.
    devices[0].faults.delayMs = 300;
    StartFleet(devices);
    const Nonce nonce = client_.Search(kLoopbackBroadcast, sim_->Port(), true, TestSecret());
    std::vector<std::vector<std::uint8_t>> replies;
    while (replies.size() < 3) {
        auto reply = client_.Receive();
        ASSERT_TRUE(reply) << "only " << replies.size() << " replies";
        replies.push_back(std::move(*reply));
    }
    EXPECT_EQ(MacsOf(replies, nonce).size(), 3u);
    EXPECT_EQ(DecodeReply(replies.back(), TestSecret())->record.MacAddress[5], 1);
}

TEST_F(SimulatorTest, ReplyDelaySpreadsTheBurstSoTheLastLeavesAtItsEnd) {
    // Built without StartFleet so the config can be changed first. With a 400 ms spread over four
    // replies, reply k from 0 must come at least 100*(k+1) ms after sending: 100, 200, 300, 400.
    SimConfig config = TestFleet(GenerateDevices(4));
    config.replyDelayMs = 400;
    sim_.emplace(std::move(config));
    ASSERT_TRUE(sim_->Ok()) << sim_->Error();

    const auto sent = std::chrono::steady_clock::now();
    const Nonce nonce = client_.Search(kLoopbackBroadcast, sim_->Port(), true, TestSecret());
    for (int k = 0; k < 4; ++k) {
        const auto reply = client_.Receive();
        ASSERT_TRUE(reply) << "reply " << k;
        EXPECT_EQ(MacsOf({*reply}, nonce).size(), 1u);
        // Only lower bounds: a loaded machine may be late, never early.
        EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(100 * (k + 1)))
            << "reply " << k;
    }
}

TEST_F(SimulatorTest, FullBurstOf1024DevicesAnswersOneRequest) {
    StartFleet(GenerateDevices(1024));
    const Nonce nonce = client_.Search(kLoopbackBroadcast, sim_->Port(), true, TestSecret());
    std::vector<std::vector<std::uint8_t>> replies;
    while (replies.size() < 1024) {
        auto reply = client_.Receive();
        ASSERT_TRUE(reply) << "only " << replies.size() << " replies";
        replies.push_back(std::move(*reply));
    }
    const auto macs = MacsOf(replies, nonce);
    // Both 1024 distinct MACs and 1024 replies sent are required, so no device is missed or
    // answers twice.
    EXPECT_EQ(std::set<std::string>(macs.begin(), macs.end()).size(), 1024u);
    EXPECT_EQ(sim_->Get().Stats().repliesSent, 1024u);
}

TEST(SimulatorLifecycle, StopBeforeRunMakesRunReturnWithoutServing) {
    Simulator sim(TestFleet(GenerateDevices(1)));
    ASSERT_TRUE(sim.Start());
    // A request already waiting when Run begins.
    LoopbackClient client;
    // The request waits on the socket before Run starts, so a Run that ignored the earlier Stop
    // would receive it and raise the counters.
    client.Search(kLoopbackBroadcast, sim.Port(), true, TestSecret());
    sim.Stop();

    // Should Run ignore the early stop, a later one ends it and the test fails
    // rather than hangs.
    std::promise<void> returned;
    std::atomic<bool> stoppedAgain{false};
    std::thread watchdog([&sim, &stoppedAgain, done = returned.get_future()] {
        if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            stoppedAgain.store(true);
            sim.Stop();
        }
    });
    sim.Run();
    // set_value releases the watchdog at once, so a passing test does not wait the full ten
    // seconds.
    returned.set_value();
    watchdog.join();

    EXPECT_FALSE(stoppedAgain.load()) << "Run went on serving after the stop";
    EXPECT_EQ(sim.Stats().datagramsReceived, 0u);
    EXPECT_EQ(sim.Stats().repliesSent, 0u);
}

TEST(SimulatorLifecycle, StartReportsWhyItCannot) {
    RunningSimulator first(TestFleet(GenerateDevices(1)));
    ASSERT_TRUE(first.Ok());

    SimConfig taken = TestFleet(GenerateDevices(1));
    // Reusing the first simulator's port must make Start fail with an error naming that port.
    taken.port = first.Port();
    Simulator second(taken);
    std::string error;
    EXPECT_FALSE(second.Start(&error));
    EXPECT_NE(error.find(std::to_string(first.Port())), std::string::npos) << error;

    // Dropping the secret must make Start fail with an error that mentions it.
    SimConfig noSecret = TestFleet(GenerateDevices(1));
    noSecret.secret.reset();
    Simulator third(noSecret);
    EXPECT_FALSE(third.Start(&error));
    EXPECT_NE(error.find("secret"), std::string::npos) << error;
}

TEST(SimulatorLifecycle, LogsOneLinePerAnsweredRequestWithoutTheSecret) {
    SimConfig config = TestFleet(GenerateDevices(2));
    config.devices[1].password = "hunter2";
    config.port = 0;
    Simulator sim(config);
    std::vector<std::string> lines;
    sim.SetLogSink([&lines](const std::string& line) { lines.push_back(line); });
    ASSERT_TRUE(sim.Start());
    std::thread runner([&sim] { sim.Run(); });

    LoopbackClient client;
    client.Search(kLoopbackBroadcast, sim.Port(), true, TestSecret());
    // The && skips the second Receive if the first fails. The result is asserted only after Stop
    // and join, so the runner thread is joined on every path; destroying a joinable std::thread
    // would terminate the process.
    const bool answered = client.Receive() && client.Receive();
    sim.Stop();
    runner.join();

    ASSERT_TRUE(answered);
    // One line covers the whole request, listing both answering addresses but neither the device
    // password nor the secret's hex text.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("search from 127.0.0.1:"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("2 devices answer (127.0.0.11, 127.0.0.12)"), std::string::npos)
        << lines[0];
    EXPECT_EQ(lines[0].find("hunter2"), std::string::npos);
    EXPECT_EQ(lines[0].find(test::kTestSecretHex), std::string::npos);
}

}  // namespace
}  // namespace quorvel

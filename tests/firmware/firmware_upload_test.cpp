#include "firmware/firmware_upload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/file_descriptor.h"
#include "image_files.h"
#include "protocol/md5.h"
#include "scripted_device.h"
#include "support/case_name.h"
#include "support/promptly.h"
#include "support/scaled_clock.h"
#include "support/stop_from_another_thread.h"
#include "support/test_secret.h"
#include "support/unanswered_port.h"

namespace quorvel {
namespace {

using test::ClientLeft;
using test::DeviceEnd;
using test::DeviceScript;
using test::PatternBytes;
using test::ScaledClock;
using test::ScriptedDevice;
using test::StopFromAnotherThread;
using test::TestSecret;
using test::UnansweredPort;
using testing::AllOf;
using testing::Contains;
using testing::Each;
using testing::ElementsAre;
using testing::Gt;
using testing::Lt;
using testing::Not;
using Reports = std::vector<int>;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kLoopback = "127.0.0.1";

// What the client must send, written out from the exchange's definition: the
// password proof, then the body under the keystream.
std::vector<std::uint8_t> ExpectedWire(std::span<const std::uint8_t> challenge,
                                       std::string_view password,
                                       std::span<const std::uint8_t> body) {
    const ProtocolSecret held = TestSecret();
    const auto secret = held.Bytes();
    const auto c1 = challenge.first(128);
    const auto c2 = challenge.subspan(128, 128);
    const std::span<const std::uint8_t> characters(
        reinterpret_cast<const std::uint8_t*>(password.data()), password.size());
    std::uint8_t counter = 0;
    const Md5Digest answer = ComputeMd5({c1, secret, {&counter, 1}, characters});
    std::vector<std::uint8_t> wire(answer.begin(), answer.end());
    Md5Digest key = ComputeMd5({c2, secret, {&counter, 1}});
    for (std::size_t offset = 0; offset < body.size(); offset += 16) {
        for (std::size_t i = 0; i < 16 && offset + i < body.size(); ++i)
            wire.push_back(body[offset + i] ^ key[i]);
        ++counter;
        key = ComputeMd5({key, secret, {&counter, 1}});
    }
    return wire;
}

struct Upload {
    DevResult result;
    Reports reports;
    std::chrono::milliseconds took;
    UploadReceipt receipt;
};

Upload Send(std::uint16_t port, std::span<const std::uint8_t> body, std::string_view password = "",
            Clock& clock = SteadyClock::Instance(), std::size_t maxSendBytes = kUploadSendBytes,
            std::string_view ip = kLoopback) {
    Upload upload{};
    const auto start = std::chrono::steady_clock::now();
    upload.result = SendFirmware(
        ip, port, body, password, TestSecret(),
        [&](int percent) { upload.reports.push_back(percent); }, {}, clock, maxSendBytes,
        &upload.receipt);
    upload.took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    return upload;
}

// Reports with the connection wait's leading zeros and repeats removed.
Reports Distinct(Reports reports) {
    reports.erase(reports.begin(), std::find_if(reports.begin(), reports.end(),
                                                [](int percent) { return percent != 0; }));
    reports.erase(std::unique(reports.begin(), reports.end()), reports.end());
    return reports;
}

DeviceScript Healthy(std::size_t challengeSize = 256) {
    DeviceScript script;
    script.challenge = PatternBytes(challengeSize, 77);
    script.idle = std::chrono::milliseconds(300);
    return script;
}

struct WireCase {
    std::size_t bodySize;
    std::string password;
};

void PrintTo(const WireCase& c, std::ostream* out) {
    *out << c.bodySize << " bytes, password " << testing::PrintToString(c.password);
}

std::string WireCaseName(const testing::TestParamInfo<WireCase>& info) {
    std::string name = "Body" + std::to_string(info.param.bodySize);
    if (info.param.password.empty())
        return name + "NoPassword";
    std::string password = test::CaseName(info.param.password);
    password[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(password[0])));
    return name + "Password" + password;
}

class UploadWire : public testing::TestWithParam<WireCase> {};

TEST_P(UploadWire, AnswerThenBodyUnderTheKeystream) {
    const auto plain = PatternBytes(GetParam().bodySize, 3);
    ScriptedDevice device(Healthy());
    auto body = plain;
    const Upload upload = Send(device.Port(), body, GetParam().password);
    ASSERT_EQ(upload.result, DEV_OK);
    const auto received = device.Received();
    EXPECT_EQ(received, ExpectedWire(PatternBytes(256, 77), GetParam().password, plain));
    // The caller's body is only read.
    EXPECT_EQ(body, plain);
    ASSERT_FALSE(upload.reports.empty());
    EXPECT_EQ(upload.reports.back(), 100);
    // The receipt counts the whole body, the empty one included.
    EXPECT_EQ(upload.receipt.stage, UploadStage::kBodySent);
    EXPECT_EQ(upload.receipt.bodyBytesSent, static_cast<std::int64_t>(plain.size()));
    EXPECT_EQ(upload.receipt.bodyBytes, static_cast<std::int64_t>(plain.size()));
}

// 0 still answers and waits; 17 and 33 end in short blocks; 4117 crosses
// the block counter's wrap at block 256.
INSTANTIATE_TEST_SUITE_P(Bodies, UploadWire,
                         testing::Values(WireCase{0, ""}, WireCase{1, ""}, WireCase{16, "pw"},
                                         WireCase{17, ""}, WireCase{33, "p4ss word"},
                                         WireCase{257 * 16 + 5, "pw"}),
                         WireCaseName);

TEST(UploadWire, OneBodyServesSeveralUploadsAtOnce) {
    // Several blocks, the last one short; each device sends its own challenge.
    const std::vector<std::uint8_t> body = PatternBytes(3 * kUploadSendBytes + 5, 9);
    std::vector<std::unique_ptr<ScriptedDevice>> devices;
    for (const std::uint32_t seed : {21u, 22u, 23u}) {
        DeviceScript script = Healthy();
        script.challenge = PatternBytes(256, seed);
        devices.push_back(std::make_unique<ScriptedDevice>(script));
    }
    std::vector<DevResult> results(devices.size(), DEV_NO_ANSWER);
    {
        std::vector<std::jthread> uploads;
        for (std::size_t i = 0; i < devices.size(); ++i)
            uploads.emplace_back([&, i] {
                results[i] = Send(devices[i]->Port(), std::span<const std::uint8_t>(body)).result;
            });
    }
    for (std::size_t i = 0; i < devices.size(); ++i) {
        EXPECT_EQ(results[i], DEV_OK) << i;
        EXPECT_EQ(devices[i]->Received(),
                  ExpectedWire(PatternBytes(256, static_cast<std::uint32_t>(21 + i)), "", body))
            << i;
    }
}

TEST(UploadProgress, ReportsFollowTheBytesSentNeverReaching100Early) {
    struct Case {
        std::int64_t sent;
        std::int32_t length;
        int percent;
    };
    for (const Case c : {Case{16, 33, 48}, Case{32, 33, 96}, Case{33, 33, 99}, Case{1, 1, 99},
                         Case{0, 100, 0}, Case{2147483647, 2147483647, 99},
                         Case{2147483646, 2147483647, 99}, Case{1073741823, 2147483647, 49}})
        EXPECT_EQ(UploadProgressPercent(c.sent, c.length), c.percent) << c.sent << "/" << c.length;
}

TEST(UploadProgress, OneBlockPerSendCallReports48_96_99ThenWaitsThen100) {
    // Three send calls: a long pause ends the body, so a busy machine cannot cut it.
    DeviceScript script = Healthy();
    script.idle = std::chrono::milliseconds(1000);
    ScriptedDevice device(script);
    auto body = PatternBytes(33);
    const Upload upload = Send(device.Port(), body, "", SteadyClock::Instance(), 16);
    ASSERT_EQ(upload.result, DEV_OK);
    EXPECT_THAT(Distinct(upload.reports), ElementsAre(48, 96, 99, 100));
    // Once the body is out, only 99 until the final 100.
    const auto firstBodyReport = std::find(upload.reports.begin(), upload.reports.end(), 48);
    ASSERT_NE(firstBodyReport, upload.reports.end());
    EXPECT_THAT(Reports(firstBodyReport + 3, upload.reports.end() - 1), Each(99));
}

TEST(UploadChallenge, ExtraBytesAfterTheChallengeAreSetAsideNotTakenForTheSignal) {
    // Left unread, the surplus would read as the completion signal before the
    // device had the body, and the close would reset the connection.
    DeviceScript script = Healthy(300);
    script.receiveBuffer = 16 * 1024;
    ScriptedDevice device(script);
    const auto plain = PatternBytes(1024 * 1024 + 5, 4);
    const Upload upload = Send(device.Port(), plain);
    ASSERT_EQ(upload.result, DEV_OK);
    EXPECT_TRUE(upload.receipt.confirmed);
    EXPECT_EQ(device.Received(), ExpectedWire(PatternBytes(300, 77), "", plain));
    EXPECT_EQ(device.HowClientLeft(), ClientLeft::kClosed);
}

TEST(UploadChallenge, ChallengeCutShortByACloseIsATransferError) {
    DeviceScript script = Healthy(100);
    script.closeAfterChallenge = true;
    ScriptedDevice device(script);
    auto body = PatternBytes(33);
    const Upload upload = Send(device.Port(), body);
    EXPECT_EQ(upload.result, DEV_TRANSFER_ERROR);
    EXPECT_THAT(upload.reports, Each(0));
    EXPECT_TRUE(device.Received().empty());
}

TEST(UploadChallenge, NoChallengeWithin3sIsATransferError) {
    ScaledClock clock;
    DeviceScript script = Healthy(0);
    script.end = DeviceEnd::kSilent;
    ScriptedDevice device(script);
    auto body = PatternBytes(33);
    const Upload upload = Send(device.Port(), body, "", clock);
    EXPECT_EQ(upload.result, DEV_TRANSFER_ERROR);
    EXPECT_THAT(upload.reports, Each(0));
}

struct CompletionCase {
    const char* name;
    DeviceEnd end;
    DevResult result;
    bool confirmed;
};

void PrintTo(const CompletionCase& c, std::ostream* out) {
    *out << c.name << " (" << DevResultName(c.result) << ")";
}

class UploadCompletion : public testing::TestWithParam<CompletionCase> {};

TEST_P(UploadCompletion, EndsByTheDevicesSignCloseResetOrTheLimit) {
    // The 20 s limit of a silent device passes in two seconds.
    ScaledClock clock(10);
    DeviceScript script = Healthy();
    script.end = GetParam().end;
    ScriptedDevice device(script);
    auto body = PatternBytes(1000);
    const Upload upload = Send(device.Port(), body, "", clock);
    EXPECT_EQ(upload.result, GetParam().result);
    EXPECT_EQ(upload.receipt.confirmed, GetParam().confirmed);
    ASSERT_FALSE(upload.reports.empty());
    if (GetParam().result == DEV_OK) {
        EXPECT_EQ(upload.reports.back(), 100);
        EXPECT_EQ(upload.reports.end()[-2], 99);
        // What the device sent was read, so the close was no reset.
        if (GetParam().end != DeviceEnd::kClose) {
            EXPECT_EQ(device.HowClientLeft(), ClientLeft::kClosed);
        }
    } else {
        EXPECT_NE(upload.reports.back(), 100);
    }
    EXPECT_EQ(device.Received().size(), 16u + body.size());
}

INSTANTIATE_TEST_SUITE_P(
    Ends, UploadCompletion,
    testing::Values(CompletionCase{"Signal", DeviceEnd::kSignal, DEV_OK, true},
                    CompletionCase{"Close", DeviceEnd::kClose, DEV_OK, true},
                    CompletionCase{"Reset", DeviceEnd::kReset, DEV_TRANSFER_ERROR, false},
                    CompletionCase{"SilentFor20s", DeviceEnd::kSilent, DEV_OK, false}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(UploadCompletion, SignalWithBodyBytesUnacknowledgedIsATransferError) {
    // The device ends the body early, as its idle rule does when the network
    // pauses near the end, and signals with the rest still on its way.
    DeviceScript script = Healthy();
    script.readLimit = 16 + 64 * 1024;
    script.receiveBuffer = 16 * 1024;
    ScriptedDevice device(script);
    const auto body = PatternBytes(4 * 1024 * 1024);
    const Upload upload = Send(device.Port(), body);
    EXPECT_EQ(upload.result, DEV_TRANSFER_ERROR);
    EXPECT_FALSE(upload.receipt.confirmed);
    EXPECT_THAT(upload.reports, Not(Contains(100)));
    EXPECT_EQ(device.Received().size(), 16u + 64 * 1024);
    // Told by a reset that the body it ended was not the whole.
    EXPECT_EQ(device.HowClientLeft(), ClientLeft::kReset);
}

TEST(UploadCompletion, DeviceThatTookEveryByteButNeverSignalsIsAnUnconfirmedSuccess) {
    // Its system acknowledged the whole body though the device stopped
    // reading: nothing on the wire tells this from a device that kept it.
    ScaledClock clock(10);
    DeviceScript script = Healthy();
    script.end = DeviceEnd::kStopReading;
    script.readLimit = 16 + 64 * 1024;
    ScriptedDevice device(script);
    const auto body = PatternBytes(100 * 1000);
    const Upload upload = Send(device.Port(), body, "", clock);
    EXPECT_EQ(upload.result, DEV_OK);
    EXPECT_FALSE(upload.receipt.confirmed);
    ASSERT_FALSE(upload.reports.empty());
    EXPECT_EQ(upload.reports.back(), 100);
    EXPECT_GE(upload.took, clock.Real(kUploadCompletionMs));
    EXPECT_EQ(device.HowClientLeft(), ClientLeft::kClosed);
}

TEST(UploadBody, DeviceResettingAfterTheAnswerEndsTheBodyWithATransferError) {
    DeviceScript script = Healthy();
    script.resetAfterAnswer = true;
    ScriptedDevice device(script);
    auto body = PatternBytes(5'000'000);
    const Upload upload = Send(device.Port(), body);
    EXPECT_EQ(upload.result, DEV_TRANSFER_ERROR);
    EXPECT_THAT(upload.reports, testing::Not(testing::Contains(100)));
}

TEST(UploadBody, DeviceThatStopsTakingTheBodyFailsItAfter30sWithoutProgress) {
    ScaledClock clock(10);
    DeviceScript script = Healthy();
    script.end = DeviceEnd::kStopReading;
    script.readLimit = 16 + 64 * 1024;
    ScriptedDevice device(script);
    // More than the socket buffers of both ends hold.
    auto body = PatternBytes(32 * 1024 * 1024);
    const Upload upload = Send(device.Port(), body, "", clock);
    EXPECT_EQ(upload.result, DEV_TRANSFER_ERROR);
    ASSERT_FALSE(upload.reports.empty());
    EXPECT_LT(upload.reports.back(), 99);
    EXPECT_GE(upload.took, clock.Real(kUploadStallMs));
}

TEST(UploadConnect, RefusedConnectionIsAConnectErrorAtOnce) {
    const test::ClosedPort closed;
    auto body = PatternBytes(33);
    const Upload upload = Send(closed.Port(), body);
    EXPECT_EQ(upload.result, DEV_CONNECT_ERROR);
    EXPECT_THAT(upload.reports, Each(0));
    // Not the 30 s limit: the refusal itself ended the wait.
    EXPECT_LT(upload.took, std::chrono::milliseconds(kUploadConnectMs / 2));
}

TEST(UploadConnect, ConnectionNeverTakenIsAConnectErrorAfter30sOfZeros) {
    const UnansweredPort unanswered;
    ScaledClock clock;
    auto body = PatternBytes(33);
    const Upload upload = Send(unanswered.Port(), body, "", clock);
    EXPECT_EQ(upload.result, DEV_CONNECT_ERROR);
    EXPECT_GT(upload.reports.size(), 10u);
    EXPECT_THAT(upload.reports, Each(0));
}

TEST(UploadConnect, TextThatIsNoUnicastAddressIsRefusedWithoutConnecting) {
    for (const char* ip : {"", "localhost", "127.0.0.1 ", "1.2.3.4.5", "256.0.0.1", "0x1G",
                           "255.255.255.255", "0xffffffff"}) {
        // Even were the text taken, nothing would listen there.
        const test::ClosedPort closed;
        std::vector<std::uint8_t> body(33);
        const Upload upload =
            Send(closed.Port(), body, "", SteadyClock::Instance(), kUploadSendBytes, ip);
        EXPECT_EQ(upload.result, DEV_CONNECT_ERROR) << ip;
        EXPECT_TRUE(upload.reports.empty()) << ip;
        EXPECT_EQ(body, std::vector<std::uint8_t>(33)) << ip;
    }
}

// True once condition has held for delay (asked from one thread only).
std::function<bool(int)> HeldFor(std::function<bool(int lastPercent)> condition,
                                 std::chrono::milliseconds delay) {
    return [condition = std::move(condition), delay,
            since = std::optional<Steady::time_point>()](int lastPercent) mutable {
        if (!since && condition(lastPercent))
            since = Steady::now();
        return since && Steady::now() - *since >= delay;
    };
}

struct StoppedUpload {
    DevResult result;
    Reports reports;
    UploadReceipt receipt;
    // From the stop request to the return.
    std::optional<std::chrono::milliseconds> tookToStop;
};

// Uploads body to port and stops it from another thread once ready(lastPercent) holds.
StoppedUpload SendAndStop(std::uint16_t port, std::vector<std::uint8_t>& body,
                          std::function<bool(int lastPercent)> ready) {
    StoppedUpload upload{};
    std::atomic<int> lastPercent{-1};
    StopFromAnotherThread stopper([&] { return ready(lastPercent.load()); });
    upload.result = SendFirmware(
        kLoopback, port, body, "", TestSecret(),
        [&](int percent) {
            upload.reports.push_back(percent);
            lastPercent.store(percent);
        },
        stopper.Token(), SteadyClock::Instance(), kUploadSendBytes, &upload.receipt);
    upload.tookToStop = stopper.TookToStop(Steady::now());
    return upload;
}

TEST(UploadStop, RequestedBeforehandConnectsNowhereAndLeavesTheBodyAlone) {
    FileDescriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof local;
    ASSERT_EQ(::bind(listener.Get(), reinterpret_cast<sockaddr*>(&local), length), 0);
    ASSERT_EQ(::listen(listener.Get(), 4), 0);
    ASSERT_EQ(::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&local), &length), 0);

    std::stop_source stop;
    stop.request_stop();
    const auto plain = PatternBytes(33);
    auto body = plain;
    Reports reports;
    UploadReceipt receipt;
    EXPECT_EQ(SendFirmware(
                  kLoopback, ntohs(local.sin_port), body, "", TestSecret(),
                  [&](int percent) { reports.push_back(percent); }, stop.get_token(),
                  SteadyClock::Instance(), kUploadSendBytes, &receipt),
              DEV_STOPPED);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(receipt.stage, UploadStage::kNotContacted);
    EXPECT_EQ(receipt.bodyBytesSent, 0);
    EXPECT_EQ(receipt.bodyBytes, 33);
    EXPECT_EQ(body, plain);
    pollfd pending{listener.Get(), POLLIN, 0};
    EXPECT_EQ(::poll(&pending, 1, 100), 0) << "a connection came in";
}

TEST(UploadStop, WhileTheConnectionIsPendingEndsPromptly) {
    const UnansweredPort unanswered;
    auto body = PatternBytes(33);
    const StoppedUpload upload =
        SendAndStop(unanswered.Port(), body, HeldFor([](int) { return true; }, 200ms));
    EXPECT_EQ(upload.result, DEV_STOPPED);
    ASSERT_TRUE(upload.tookToStop) << "ended before the stop";
    EXPECT_LT(*upload.tookToStop, test::kPromptly);
    EXPECT_THAT(upload.reports, Each(0));
    // A connection was asked for: the device may have seen it begin.
    EXPECT_EQ(upload.receipt.stage, UploadStage::kBeforeBody);
    EXPECT_EQ(upload.receipt.bodyBytesSent, 0);
}

struct StopStageCase {
    const char* name;
    DeviceScript script;
    std::size_t bodySize;
    // The stop comes once this has held for delay.
    std::function<bool(const ScriptedDevice&, int lastPercent)> ready;
    std::chrono::milliseconds delay;
    // What was reported, which tells the stage the stop met.
    testing::Matcher<const Reports&> reports;
    bool wholeBodyTaken;
    // How far the receipt says it got, and the body bytes it says were sent.
    UploadStage stage;
    testing::Matcher<std::int64_t> bytesSent;
};

void PrintTo(const StopStageCase& c, std::ostream* out) {
    *out << c.name;
}

class UploadStopStage : public testing::TestWithParam<StopStageCase> {};

TEST_P(UploadStopStage, EndsPromptlyResetsTheConnectionAndTellsHowFarItGot) {
    const StopStageCase& c = GetParam();
    ScriptedDevice device(c.script);
    auto body = PatternBytes(c.bodySize);
    const StoppedUpload upload = SendAndStop(
        device.Port(), body,
        HeldFor([&](int lastPercent) { return c.ready(device, lastPercent); }, c.delay));
    EXPECT_EQ(upload.result, DEV_STOPPED);
    ASSERT_TRUE(upload.tookToStop) << "ended before the stop";
    EXPECT_LT(*upload.tookToStop, test::kPromptly);
    EXPECT_THAT(upload.reports, c.reports);
    EXPECT_THAT(upload.reports, Not(Contains(100)));
    // The wire carries no length: an orderly close would end a shorter body.
    EXPECT_EQ(device.HowClientLeft(), ClientLeft::kReset);
    if (c.wholeBodyTaken) {
        EXPECT_EQ(device.Received().size(), 16 + body.size());
    }
    EXPECT_EQ(upload.receipt.stage, c.stage);
    EXPECT_THAT(upload.receipt.bodyBytesSent, c.bytesSent);
    EXPECT_EQ(upload.receipt.bodyBytes, static_cast<std::int64_t>(body.size()));
    // The device got no more of the body than was handed to the connection.
    const auto received = static_cast<std::int64_t>(device.Received().size());
    EXPECT_LE(std::max<std::int64_t>(received - 16, 0), upload.receipt.bodyBytesSent);
}

DeviceScript WithEnd(DeviceScript script, DeviceEnd end, std::size_t readLimit = SIZE_MAX) {
    script.end = end;
    script.readLimit = readLimit;
    script.idle = 1000ms;
    return script;
}

INSTANTIATE_TEST_SUITE_P(
    Stages, UploadStopStage,
    testing::Values(
        // Connected, but the challenge never comes.
        StopStageCase{"WaitingForTheChallenge", WithEnd(Healthy(0), DeviceEnd::kSilent), 33,
                      [](const ScriptedDevice& device, int) { return device.Connected(); }, 100ms,
                      Each(0), false, UploadStage::kBeforeBody, 0},
        // The device stopped reading: the body fills both ends' buffers and waits.
        StopStageCase{"BodyWaitingToBeTaken",
                      WithEnd(Healthy(), DeviceEnd::kStopReading, 16 + 64 * 1024), 32 * 1024 * 1024,
                      [](const ScriptedDevice&, int last) { return last > 0; }, 300ms,
                      AllOf(Contains(Gt(0)), Each(Lt(99))), false, UploadStage::kMidBody,
                      AllOf(Gt(0), Lt(32 * 1024 * 1024))},
        // All of the body taken, and no sign from the device.
        StopStageCase{"WaitingForCompletion", WithEnd(Healthy(), DeviceEnd::kSilent), 1000,
                      [](const ScriptedDevice&, int last) { return last == 99; }, 100ms,
                      Contains(99), true, UploadStage::kBodySent, 1000}),
    [](const testing::TestParamInfo<StopStageCase>& param) { return param.param.name; });

}  // namespace
}  // namespace quorvel

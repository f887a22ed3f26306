/*
 * Tests UpgradeFirmware against a running simulator that plays two loopback devices, one
 * password-protected with switchable faults and one plain. Each test packs a pattern body into an
 * image file in a scratch directory and uploads it through a ProtocolClient aimed at the
 * simulator's port. It then checks the returned DevResult, the percentages passed to the progress
 * callback, and what the simulator stored or counted. Fault and stop tests then upload to the
 * healthy device again, to show that one failed transfer leaves the client usable.
 */
#include "firmware/upgrade_firmware.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "firmware/firmware_image.h"
#include "image_files.h"
#include "simulator/running_simulator.h"
#include "stored_body.h"
#include "support/case_name.h"
#include "support/scaled_clock.h"
#include "support/scratch_dir.h"
#include "support/test_secret.h"

namespace quorvel {
namespace {

using test::BodyOnceStored;
using test::PackedImage;
using test::PatternBytes;
using test::ScaledClock;
using test::ScratchDir;
using test::TestSecret;
using test::WriteBytes;
using testing::Each;

// Each index must stay paired with its address: tests pass the address to UpgradeFirmware and the
// index to the simulator's upload records.
constexpr const char* kFaultyIp = "127.0.0.11";
constexpr const char* kHealthyIp = "127.0.0.12";
constexpr std::size_t kFaulty = 0;
constexpr std::size_t kHealthy = 1;

// Device 0 at 127.0.0.11 with a password and the given faults, device 1 at
// 127.0.0.12 without either.
SimConfig TwoDevices(DeviceFaults faults = {}, std::uint32_t idleMs = 300) {
    SimConfig config;
    config.secret = TestSecret();
    config.devices = GenerateDevices(2);
    config.devices[kFaulty].password = "pw";
    config.devices[kFaulty].faults = faults;
    // The pause, in milliseconds, after which the simulated device treats the body as ended;
    // shorter values make failure tests finish sooner.
    config.uploadIdleMs = idleMs;
    // Tests read stored bodies back through Uploads().LastBody, so the config keeps them in
    // memory.
    config.keepBodiesInMemory = true;
    return config;
}

// Collects the result and every percent the progress callback got, in call order.
struct Upgrade {
    DevResult result;
    std::vector<int> reports;
};

// Takes no stop token and no receipt; tests that need either call UpgradeFirmware directly.
Upgrade UploadImage(ProtocolClient& client, const char* ip, const std::filesystem::path& image,
                    std::string_view password) {
    Upgrade upgrade{};
    upgrade.result = UpgradeFirmware(client, ip, image, password,
                                     [&](int percent) { upgrade.reports.push_back(percent); });
    return upgrade;
}

class UpgradeFirmwareTest : public testing::Test {
protected:
    std::filesystem::path Image(std::span<const std::uint8_t> body, const char* name = "fw.hex") {
        return WriteBytes(dir_.Path() / name, PackedImage(body));
    }

    ScratchDir dir_;
};

class UpgradeBodies : public UpgradeFirmwareTest,
                      public testing::WithParamInterface<std::size_t> {};

TEST_P(UpgradeBodies, ArriveByteForByte) {
    // A long pause ends the body, so a busy machine cannot cut it short.
    RunningSimulator sim(TwoDevices({}, 1000));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    // Every simulated device shares the simulator's one port, so only the IP picks the device.
    ProtocolClient client(TestSecret(), {.devicePort = sim.Port()});
    const auto body = PatternBytes(GetParam(), 11);
    const Upgrade upgrade = UploadImage(client, kFaultyIp, Image(body), "pw");
    ASSERT_EQ(upgrade.result, DEV_OK);
    ASSERT_FALSE(upgrade.reports.empty());
    EXPECT_EQ(upgrade.reports.back(), 100);
    // A body is read back without waiting here, because a DEV_OK result with the 100 report came
    // back first.
    const auto stored = sim.Get().Uploads().LastBody(kFaulty);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(*stored == body) << "stored " << stored->size() << " bytes";
}

// Sizes cover an empty body, one byte, 16 and 17, 33, and an odd size just over 5 MB; BytesName
// names each case by its size.
INSTANTIATE_TEST_SUITE_P(Sizes, UpgradeBodies,
                         testing::Values(0, 1, 16, 17, 33, 5 * 1000 * 1000 + 3), test::BytesName);

TEST_F(UpgradeFirmwareTest, WrongPasswordIsATransferErrorDuringTheBodyOrAfterIt) {
    RunningSimulator sim(TwoDevices());
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    ProtocolClient client(TestSecret(), {.devicePort = sim.Port()});
    // Empty: the reset meets the completion wait. Large: it meets the body.
    for (const std::size_t size : {0ul, 5ul * 1000 * 1000}) {
        const Upgrade upgrade = UploadImage(client, kFaultyIp, Image(PatternBytes(size)), "wrong");
        EXPECT_EQ(upgrade.result, DEV_TRANSFER_ERROR) << size;
        EXPECT_THAT(upgrade.reports, testing::Not(testing::Contains(100))) << size;
    }
    // One refusal per size in the loop; the empty-password upload comes after this count and is
    // not in it.
    EXPECT_EQ(sim.Get().Uploads().Stats().answersRefused, 2u);
    EXPECT_FALSE(sim.Get().Uploads().LastBody(kFaulty));
    // An empty password is a password too.
    EXPECT_EQ(UploadImage(client, kFaultyIp, Image(PatternBytes(10)), "").result,
              DEV_TRANSFER_ERROR);
}

// Every broken or absent file must fail before any connection, which the zero connection count at
// the end checks.
TEST_F(UpgradeFirmwareTest, RefusedFilesNeverConnectNorReport) {
    RunningSimulator sim(TwoDevices());
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    const auto good = PackedImage(PatternBytes(100));
    const std::size_t n = good.size();

    struct Case {
        std::string name;
        std::filesystem::path path;
        DevResult result;
    };
    std::vector<Case> cases;
    // One bit is flipped at each offset, from near the start up to the final byte; n is the length
    // of the good image.
    for (const std::size_t position : {3ul, 7ul, 700ul, 1023ul, 1024ul, n - 17, n - 16, n - 1}) {
        auto damaged = good;
        damaged[position] ^= 0x01;
        const std::string name = "byte" + std::to_string(position);
        cases.push_back({name, WriteBytes(dir_.Path() / name, damaged), DEV_BAD_FILE});
    }
    auto small = MakeFirmwareHeader();
    // Overwrites the first seven header bytes with the seven letters, without the string's
    // terminating zero.
    std::copy_n("quorvel", 7, small.begin());
    cases.push_back({"small magic",
                     WriteBytes(dir_.Path() / "small", *PackFirmwareImage(PatternBytes(9), small)),
                     DEV_BAD_FILE});
    auto appended = good;
    appended.push_back(0);
    cases.push_back({"appended", WriteBytes(dir_.Path() / "appended", appended), DEV_BAD_FILE});
    // The good image cut down to its first 1039 bytes.
    cases.push_back({"1039 bytes", WriteBytes(dir_.Path() / "short", std::span(good).first(1039)),
                     DEV_BAD_FILE});
    cases.push_back({"missing", dir_.Path() / "missing", DEV_NO_FILE});
    cases.push_back({"directory", dir_.Path(), DEV_NO_FILE});
    const auto fifo = dir_.Path() / "fifo";
    // Opening a FIFO for reading blocks until a writer appears, so DEV_NO_FILE here shows it is
    // turned down as not a file.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    cases.push_back({"fifo", fifo, DEV_NO_FILE});

    ProtocolClient client(TestSecret(), {.devicePort = sim.Port()});
    for (const auto& c : cases) {
        const Upgrade upgrade = UploadImage(client, kHealthyIp, c.path, "");
        EXPECT_EQ(upgrade.result, c.result) << c.name;
        EXPECT_TRUE(upgrade.reports.empty()) << c.name;
    }
    EXPECT_EQ(sim.Get().Uploads().Stats().connections, 0u);
}

// The socket factory runs once per UpgradeFirmware call, even for a missing file, and a null
// socket still lets the upload succeed.
TEST_F(UpgradeFirmwareTest, StartsTheSocketLayerFirstAndGoesOnWithoutIt) {
    RunningSimulator sim(TwoDevices());
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    int opened = 0;
    ProtocolClient client(TestSecret(), {.devicePort = sim.Port()}, SteadyClock::Instance(),
                          [&]() -> std::unique_ptr<DatagramSocket> {
                              ++opened;
                              return nullptr;  // as when no UDP socket can be had
                          });
    EXPECT_EQ(UploadImage(client, kHealthyIp, dir_.Path() / "missing", "").result, DEV_NO_FILE);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(UploadImage(client, kHealthyIp, Image(PatternBytes(20)), "").result, DEV_OK);
    EXPECT_EQ(opened, 2);
}

struct FaultCase {
    const char* name;
    DeviceFaults faults;
    std::size_t bodySize;
    DevResult result;
};

// Lets gtest print a case by its name, body size and result name.
void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.name << " (" << c.bodySize << " bytes, " << DevResultName(c.result) << ")";
}

// Takes a pointer to one bool member of DeviceFaults and returns faults with just that switch on.
DeviceFaults With(bool DeviceFaults::*fault) {
    DeviceFaults faults;
    faults.*fault = true;
    return faults;
}

class UpgradeFaults : public UpgradeFirmwareTest, public testing::WithParamInterface<FaultCase> {};

TEST_P(UpgradeFaults, EndInTheirResultAndTheClientUploadsAgain) {
    // The 20 s and 30 s limits pass in 2 s and 3 s.
    ScaledClock clock(10);
    RunningSimulator sim(TwoDevices(GetParam().faults, 200));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    // The empty factory argument gives no UDP socket factory; only the clock differs from the
    // other tests.
    ProtocolClient client(TestSecret(), {.devicePort = sim.Port()}, clock, {});

    const Upgrade faulty =
        UploadImage(client, kFaultyIp, Image(PatternBytes(GetParam().bodySize), "big.hex"), "pw");
    EXPECT_EQ(faulty.result, GetParam().result);
    if (GetParam().result == DEV_CONNECT_ERROR) {
        // Each(0) also holds for an empty list, so a connect error may report nothing or only
        // zeros.
        EXPECT_THAT(faulty.reports, Each(0));
    }

    const auto body = PatternBytes(33, 5);
    const Upgrade healthy = UploadImage(client, kHealthyIp, Image(body), "");
    EXPECT_EQ(healthy.result, DEV_OK);
    // Polled, since the simulator stores a body on its own thread.
    const auto stored = BodyOnceStored(sim, kHealthy);
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, body);
}

// The 32 MiB stall exceeds what the socket buffers can hold, so a send blocks; the 300 KB one
// fits, so it does not.
INSTANTIATE_TEST_SUITE_P(
    Switches, UpgradeFaults,
    testing::Values(
        FaultCase{"RefuseUpload", With(&DeviceFaults::refuseUpload), 33, DEV_CONNECT_ERROR},
        FaultCase{"ShortChallenge", With(&DeviceFaults::shortChallenge), 33, DEV_TRANSFER_ERROR},
        FaultCase{"LongChallenge", With(&DeviceFaults::longChallenge), 33, DEV_OK},
        FaultCase{"DropMidBody", With(&DeviceFaults::dropMidBody), 1000 * 1000, DEV_TRANSFER_ERROR},
        FaultCase{"DropAtTheEndOfASmallBody", With(&DeviceFaults::dropMidBody), 33,
                  DEV_TRANSFER_ERROR},
        FaultCase{"StallBody", With(&DeviceFaults::stallBody), 32 * 1024 * 1024,
                  DEV_TRANSFER_ERROR},
        // Small enough for the socket buffers: every send returns, and only
        // the bytes the device never acknowledged tell the failure.
        FaultCase{"StallSmallBody", With(&DeviceFaults::stallBody), 300 * 1000, DEV_TRANSFER_ERROR},
        FaultCase{"NoCompletion", With(&DeviceFaults::noCompletion), 33, DEV_OK}),
    [](const auto& param) { return std::string(param.param.name); });

class LongChallengeBodies : public UpgradeFirmwareTest,
                            public testing::WithParamInterface<std::size_t> {};

TEST_P(LongChallengeBodies, DeviceSendingMoreThanTheChallengeHoldsTheWholeBody) {
    // Its surplus bytes are no completion signal: the upload waits for the real one.
    RunningSimulator sim(TwoDevices(With(&DeviceFaults::longChallenge)));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    ProtocolClient client(TestSecret(), {.devicePort = sim.Port()});
    const auto body = PatternBytes(GetParam(), 8);
    UploadReceipt receipt;
    // The two empty arguments are the progress callback and the stop token; receipt is filled in.
    EXPECT_EQ(UpgradeFirmware(client, kFaultyIp, Image(body), "pw", {}, {}, &receipt), DEV_OK);
    EXPECT_TRUE(receipt.confirmed);
    EXPECT_EQ(BodyOnceStored(sim, kFaulty), body);
}

INSTANTIATE_TEST_SUITE_P(Sizes, LongChallengeBodies,
                         testing::Values(33, 1000 * 1000, 4 * 1024 * 1024), test::BytesName);

class EarlyEndBodies : public UpgradeFirmwareTest,
                       public testing::WithParamInterface<std::size_t> {};

TEST_P(EarlyEndBodies, DeviceThatEndsTheBodyEarlyAndSignalsIsAFailedTransfer) {
    // As a device whose idle rule fired during a pause on the network: it
    // keeps the first 64 KiB and signals with the rest never read.
    DeviceFaults faults;
    // The device keeps the first 65536 bytes and signals with the rest unread.
    faults.endBodyEarly = 64 * 1024;
    RunningSimulator sim(TwoDevices(faults));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    ProtocolClient client(TestSecret(), {.devicePort = sim.Port()});
    const auto body = PatternBytes(GetParam(), 6);
    UploadReceipt receipt;
    // Built directly rather than through UploadImage, because the receipt is needed.
    const Upgrade upgrade{UpgradeFirmware(client, kFaultyIp, Image(body), "pw", {}, {}, &receipt),
                          {}};
    EXPECT_EQ(upgrade.result, DEV_TRANSFER_ERROR);
    EXPECT_FALSE(receipt.confirmed);
    const auto stored = BodyOnceStored(sim, kFaulty);
    ASSERT_TRUE(stored);
    // Stored is exactly the body's first 64 KiB, not what was sent after it.
    EXPECT_EQ(*stored, std::vector<std::uint8_t>(body.begin(), body.begin() + 64 * 1024));
}

// Most of the large body is still to be sent when the signal comes; all of
// the small one is already in the device's system, unread.
INSTANTIATE_TEST_SUITE_P(Sizes, EarlyEndBodies, testing::Values(100 * 1000, 8 * 1024 * 1024),
                         test::BytesName);

TEST_F(UpgradeFirmwareTest, DeviceWithoutCompletionSignalStillGetsTheBody) {
    // Scale 10: the 20 s wait for a completion signal takes about 2 s of real time.
    ScaledClock clock(10);
    RunningSimulator sim(TwoDevices(With(&DeviceFaults::noCompletion), 200));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    ProtocolClient client(TestSecret(), {.devicePort = sim.Port()}, clock, {});
    const auto body = PatternBytes(5000, 9);
    const Upgrade upgrade = UploadImage(client, kFaultyIp, Image(body), "pw");
    ASSERT_EQ(upgrade.result, DEV_OK);
    // The whole 20 s of 99 went by before the 100.
    EXPECT_GT(std::count(upgrade.reports.begin(), upgrade.reports.end(), 99), 100);
    EXPECT_EQ(upgrade.reports.back(), 100);
    const auto stored = BodyOnceStored(sim, kFaulty);
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, body);
}

// A stop requested before the call returns DEV_STOPPED with no progress report and no connection.
TEST_F(UpgradeFirmwareTest, StopRequestedBeforehandConnectsNowhere) {
    RunningSimulator sim(TwoDevices());
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    ProtocolClient client(TestSecret(), {.devicePort = sim.Port()});
    std::stop_source stop;
    // Requested before UpgradeFirmware runs.
    stop.request_stop();
    std::vector<int> reports;
    EXPECT_EQ(UpgradeFirmware(
                  client, kHealthyIp, Image(PatternBytes(33)), "",
                  [&](int percent) { reports.push_back(percent); }, stop.get_token()),
              DEV_STOPPED);
    EXPECT_TRUE(reports.empty());
    // A connection made would have been taken by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(sim.Get().Uploads().Stats().connections, 0u);
}

TEST_F(UpgradeFirmwareTest, UploadStoppedMidBodyIsNotStoredAndTheClientUploadsAgain) {
    constexpr std::uint32_t kIdleMs = 300;
    RunningSimulator sim(TwoDevices({}, kIdleMs));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    ProtocolClient client(TestSecret(), {.devicePort = sim.Port()});

    std::stop_source stop;
    std::vector<int> reports;
    const DevResult stopped = UpgradeFirmware(
        client, kHealthyIp, Image(PatternBytes(4 * 1000 * 1000, 21), "stopped.hex"), "",
        [&](int percent) {
            reports.push_back(percent);
            // Stops from inside the progress callback once 30 percent is reached, while most of
            // the 4 MB body is still unsent.
            if (percent >= 30)
                stop.request_stop();
        },
        stop.get_token());
    EXPECT_EQ(stopped, DEV_STOPPED);
    ASSERT_FALSE(reports.empty());
    EXPECT_GE(reports.back(), 30);
    // Under 99 shows the stop came during the body, not at the completion wait.
    EXPECT_LT(reports.back(), 99);

    // Were the connection left open, the device would take what came
    // before its pause as the whole body.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * kIdleMs));
    EXPECT_FALSE(sim.Get().Uploads().LastBody(kHealthy));
    const UploadStats stats = sim.Get().Uploads().Stats();
    // The password was accepted yet nothing stored, so the stop came after the answer, during the
    // body.
    EXPECT_EQ(stats.answersAccepted, 1u);
    EXPECT_EQ(stats.bodiesStored, 0u);

    const auto body = PatternBytes(33, 5);
    // Same client, same device: a stopped upload must not block the next one.
    const Upgrade again = UploadImage(client, kHealthyIp, Image(body), "");
    EXPECT_EQ(again.result, DEV_OK);
    const auto stored = BodyOnceStored(sim, kHealthy);
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, body);
}

}  // namespace
}  // namespace quorvel

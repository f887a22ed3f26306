#include "firmware/upload_pool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "image_files.h"
#include "scripted_device.h"
#include "simulator/running_simulator.h"
#include "stored_body.h"
#include "support/stop_from_another_thread.h"
#include "support/test_secret.h"

namespace quorvel {
namespace {

using test::BodyOnceStored;
using test::DeviceEnd;
using test::DeviceScript;
using test::PatternBytes;
using test::ScriptedDevice;
using test::StopFromAnotherThread;
using test::TestSecret;
using testing::AllOf;
using testing::ElementsAre;
using testing::Gt;
using testing::Lt;

// count devices at 127.0.0.11, ..., each with the password "pw".
SimConfig Fleet(std::size_t count) {
    SimConfig config;
    config.secret = TestSecret();
    config.devices = GenerateDevices(count);
    for (auto& device : config.devices)
        device.password = "pw";
    // A long pause ends a body, so a busy machine cannot cut one short.
    config.uploadIdleMs = 1000;
    config.keepBodiesInMemory = true;
    return config;
}

// What the workers told, gathered under a lock as the receiver must.
struct Told {
    std::mutex mutex;
    std::vector<std::size_t> started;
    std::vector<std::pair<std::size_t, DevResult>> finished;
    std::vector<std::size_t> confirmed;
    std::size_t running = 0;
    std::size_t mostRunning = 0;
    bool progressOutsideItsUpload = false;
    std::vector<bool> runningNow;

    explicit Told(std::size_t targets) : runningNow(targets, false) {}

    UploadEvents Events() {
        return {.started =
                    [this](std::size_t i) {
                        const std::lock_guard lock(mutex);
                        started.push_back(i);
                        runningNow[i] = true;
                        mostRunning = std::max(mostRunning, ++running);
                    },
                .progress =
                    [this](std::size_t i, int) {
                        const std::lock_guard lock(mutex);
                        progressOutsideItsUpload = progressOutsideItsUpload || !runningNow[i];
                    },
                .finished =
                    [this](std::size_t i, DevResult result, const UploadReceipt& receipt) {
                        const std::lock_guard lock(mutex);
                        finished.emplace_back(i, result);
                        if (receipt.confirmed)
                            confirmed.push_back(i);
                        if (runningNow[i])
                            --running;
                        runningNow[i] = false;
                    }};
    }
};

TEST(UploadPool, EveryTargetGetsTheOneBodyWithAtMostParallelAtOnce) {
    RunningSimulator sim(Fleet(3));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    const auto body = PatternBytes(300'001, 5);
    const std::vector<UploadTarget> targets{
        {"127.0.0.11", "pw"}, {"127.0.0.12", "pw"}, {"127.0.0.13", "pw"}};
    Told told(targets.size());
    const auto results = UploadToEach(targets, body, sim.Port(), TestSecret(),
                                      SteadyClock::Instance(), 2, told.Events());
    EXPECT_THAT(results, ElementsAre(DEV_OK, DEV_OK, DEV_OK));
    for (std::size_t i = 0; i < targets.size(); ++i)
        EXPECT_EQ(BodyOnceStored(sim, i), body) << i;
    EXPECT_EQ(told.mostRunning, 2u);
    EXPECT_THAT(told.started, testing::UnorderedElementsAre(0, 1, 2));
    EXPECT_EQ(told.finished.size(), 3u);
    // Each device signalled once it had the whole body.
    EXPECT_THAT(told.confirmed, testing::UnorderedElementsAre(0, 1, 2));
    EXPECT_FALSE(told.progressOutsideItsUpload);
}

TEST(UploadPool, AFailureEndsItsOwnTargetOnly) {
    DeviceFaults refusing;
    refusing.refuseUpload = true;
    SimConfig config = Fleet(3);
    config.devices[2].faults = refusing;
    RunningSimulator sim(std::move(config));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    const auto body = PatternBytes(1000, 6);
    const std::vector<UploadTarget> targets{
        {"127.0.0.11", "wrong"}, {"no address", "pw"}, {"127.0.0.12", "pw"}, {"127.0.0.13", "pw"}};
    // One at a time (0 counts as 1), so the failures come before the success.
    Told told(targets.size());
    const auto results = UploadToEach(targets, body, sim.Port(), TestSecret(),
                                      SteadyClock::Instance(), 0, told.Events());
    EXPECT_THAT(results,
                ElementsAre(DEV_TRANSFER_ERROR, DEV_CONNECT_ERROR, DEV_OK, DEV_CONNECT_ERROR));
    EXPECT_EQ(told.mostRunning, 1u);
    EXPECT_THAT(told.started, ElementsAre(0, 1, 2, 3));
    EXPECT_EQ(BodyOnceStored(sim, 1), body);
    EXPECT_FALSE(sim.Get().Uploads().LastBody(0));
}

TEST(UploadPool, AStopEndsTheTargetsNotBegunWithoutAConnection) {
    RunningSimulator sim(Fleet(2));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    std::stop_source stop;
    stop.request_stop();
    const std::vector<UploadTarget> targets{{"127.0.0.11", "pw"}, {"127.0.0.12", "pw"}};
    Told told(targets.size());
    const auto body = PatternBytes(1000);
    const auto results = UploadToEach(targets, body, sim.Port(), TestSecret(),
                                      SteadyClock::Instance(), 4, told.Events(), stop.get_token());
    EXPECT_THAT(results, ElementsAre(DEV_STOPPED, DEV_STOPPED));
    EXPECT_TRUE(told.started.empty());
    EXPECT_THAT(told.finished, testing::UnorderedElementsAre(std::pair{0ul, DEV_STOPPED},
                                                             std::pair{1ul, DEV_STOPPED}));
    EXPECT_EQ(sim.Get().Uploads().Stats().connections, 0u);
    EXPECT_TRUE(
        UploadToEach({}, body, sim.Port(), TestSecret(), SteadyClock::Instance(), 4).empty());
}

// A clock that stands still, so that no limit of an upload ends one that a
// test holds at some stage: only the stop does.
class StandingClock final : public Clock {
public:
    std::uint32_t NowMs() override { return 1000; }
};

// Each stage a stop can meet, on one device of the fleet each.
struct StageCase {
    const char* name;
    DeviceScript script;
    // The upload has reached the stage: the device's connection, the last percent.
    std::function<bool(const ScriptedDevice&, int lastPercent)> reached;
    UploadStage stage;
    testing::Matcher<std::int64_t> bytesSent;
};

TEST(UploadPool, AStopTellsForEachTargetHowFarItsUploadGot) {
    constexpr std::size_t kBody = 32 * 1024 * 1024;
    DeviceScript silent;
    silent.end = DeviceEnd::kSilent;
    DeviceScript healthy = silent;
    healthy.challenge = PatternBytes(256, 77);
    DeviceScript stopsReading = healthy;
    stopsReading.end = DeviceEnd::kStopReading;
    stopsReading.readLimit = 16 + 64 * 1024;
    const std::vector<StageCase> cases{
        // Connected; the challenge never comes.
        {"before the body", silent, [](const ScriptedDevice& d, int) { return d.Connected(); },
         UploadStage::kBeforeBody, 0},
        // The device stopped reading: the rest of the body waits in the buffers.
        {"mid-body", stopsReading, [](const ScriptedDevice&, int last) { return last > 0; },
         UploadStage::kMidBody, AllOf(Gt(0), Lt(kBody))},
        // Every byte taken, and no sign from the device.
        {"waiting for the device", healthy,
         [](const ScriptedDevice& d, int) { return d.ReceivedSoFar() == 16 + kBody; },
         UploadStage::kBodySent, kBody},
    };
    // One port for the fleet, each device at an address of its own; the last
    // target is not begun, with every worker held by the others.
    std::vector<std::unique_ptr<ScriptedDevice>> devices;
    std::vector<UploadTarget> targets;
    std::uint16_t port = 0;
    for (std::size_t i = 0; i < cases.size() + 1; ++i) {
        DeviceScript script = i < cases.size() ? cases[i].script : silent;
        script.loopbackHost = static_cast<std::uint8_t>(1 + i);
        script.port = port;
        devices.push_back(std::make_unique<ScriptedDevice>(script));
        port = devices.back()->Port();
        targets.push_back({"127.0.0." + std::to_string(1 + i), ""});
    }

    std::vector<std::atomic<int>> lastPercent(targets.size());
    for (auto& percent : lastPercent)
        percent = -1;
    std::vector<UploadReceipt> receipts(targets.size());
    UploadEvents events{.started = {},
                        .progress = [&](std::size_t i, int percent) { lastPercent[i] = percent; },
                        .finished = [&](std::size_t i, DevResult,
                                        const UploadReceipt& receipt) { receipts[i] = receipt; }};
    StopFromAnotherThread stopper([&] {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            if (!cases[i].reached(*devices[i], lastPercent[i].load()))
                return false;
        }
        return true;
    });
    StandingClock clock;
    const auto body = PatternBytes(kBody, 9);
    const auto results = UploadToEach(targets, body, port, TestSecret(), clock, cases.size(),
                                      events, stopper.Token());
    ASSERT_TRUE(stopper.RequestedAt()) << "ended before the stop";

    EXPECT_THAT(results, testing::Each(DEV_STOPPED));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(receipts[i].stage, cases[i].stage);
        EXPECT_THAT(receipts[i].bodyBytesSent, cases[i].bytesSent);
        EXPECT_EQ(receipts[i].bodyBytes, static_cast<std::int64_t>(kBody));
    }
    // Never contacted: no connection, and still the body's length.
    EXPECT_EQ(receipts.back().stage, UploadStage::kNotContacted);
    EXPECT_EQ(receipts.back().bodyBytesSent, 0);
    EXPECT_EQ(receipts.back().bodyBytes, static_cast<std::int64_t>(kBody));
    EXPECT_FALSE(devices.back()->Connected());
}

}  // namespace
}  // namespace quorvel

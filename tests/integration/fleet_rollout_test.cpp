// Upgrades verified and in waves: the images go to a simulated fleet on
// loopback, and what the devices report afterwards is scripted by the look.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "frontend/fleet_job.h"
#include "frontend/fleet_job_board.h"
#include "protocol/ipv4.h"
#include "support/loopback_fleet.h"
#include "support/stop_from_another_thread.h"

namespace quorvel {
namespace {

using test::StopFromAnotherThread;

// The image every job in the fixture sends. Its contents play no part: the tests only check
// whether a device received a body at all.
const std::vector<std::uint8_t> kBody(70'000, 0x5A);

// What a device reports to the looks after taking the image: silent for the
// first looks, then a version, from an address (its own when empty), for a
// number of looks.
struct After {
    // Counted down once per look, but only for a device that has a version to report, because the
    // version test short-circuits first. With 2, the first look leaves 1, the second leaves 0, and
    // the third look hears the device.
    int silentLooks = 0;
    std::string version;  // empty: never answers
    std::string ip;
    // With 1, the first look that hears the device also brings this to 0. From then on, every
    // later look skips it.
    int heardLooks = -1;  // then silent for good; -1: answers every look
};

// Stands in for the job's look. Each call reports, from a script keyed by MAC, which devices
// answered and with what version and address. The script is consumed as looks happen, so one
// instance serves one run.
class ScriptedLook {
public:
    explicit ScriptedLook(std::map<MacBytes, After> script) : script_(std::move(script)) {}

    // The closure keeps `this`, so the ScriptedLook must outlive every run that uses it. The lock
    // guards both the script and the count, because `Looks()` can be read while the job is still
    // looking (the stop test reads it from the stopper's thread).
    FleetLook Look() {
        return [this](std::vector<DeviceSnapshot>& heard, const std::stop_token&) {
            const std::lock_guard lock(mutex_);
            ++looks_;
            for (auto& [mac, after] : script_) {
                // A device is skipped if it has no version, if it is still in its silent looks, or
                // if its heard looks are used up. Only a device past all three checks spends one
                // of its heard looks below.
                if (after.version.empty() || after.silentLooks-- > 0 || after.heardLooks == 0)
                    continue;
                if (after.heardLooks > 0)
                    --after.heardLooks;
                DeviceSnapshot device;
                device.mac = mac;
                device.version = after.version;
                // The parsed address is dereferenced without a check, so a scripted `ip` must be a
                // valid dotted address.
                device.address = *ParseDottedAddress(after.ip.empty() ? "127.0.0.99" : after.ip);
                heard.push_back(device);
            }
            // Every look succeeds, and the stop token is ignored. Stopping is therefore left
            // entirely to the job.
            return DEV_OK;
        };
    }
    // Counts every call, including looks that heard no one.
    int Looks() {
        const std::lock_guard lock(mutex_);
        return looks_;
    }

private:
    std::mutex mutex_;
    std::map<MacBytes, After> script_;
    int looks_ = 0;
};

// Builds a simulated fleet on loopback, searches it with a protocol client, and hands the found
// devices to an Upgrade job for the test to run.
class RolloutOnLoopback : public testing::Test {
protected:
    // firmwareAfter: what a device that took a body runs (the one it had
    // when empty); the devices are found by a search of searchSeconds.
    void Start(std::vector<DeviceConfig> devices, std::string firmwareAfter = {},
               int searchSeconds = 1) {
        // A copy is kept before the list is moved into the simulator config, so the MACs can still
        // be listed after the search.
        devices_ = devices;
        SimConfig config = test::TestFleet(std::move(devices));
        config.uploadIdleMs = 1000;
        config.firmwareAfterUpload = std::move(firmwareAfter);
        fleet_ = std::make_unique<RunningSimulator>(std::move(config));
        // An ASSERT inside this helper ends only `Start`, not the test that called it.
        ASSERT_TRUE(fleet_->Ok()) << fleet_->Error();
        client_ = test::ClientOf(*fleet_);
        // The job takes its devices from the client's table, so the search has to fill that table
        // first.
        ASSERT_EQ(client_->SearchAllDevices(searchSeconds), DEV_OK);
        std::vector<MacBytes> macs;
        for (const DeviceConfig& device : devices_)
            macs.push_back(device.mac);
        // The job's devices follow the order of `devices_`. The tests rely on this when they match
        // `report[i]` and `GotBody(i)` to `devices[i]`.
        job_.Take(FleetDevicesOf(client_->Table(), macs));
        job_.AssignPasswords({});
    }

    // Looking every 20 ms gives a verify window of `seconds` room for up to about 50 looks per
    // second.
    FleetRollout Rollout(std::string version, int seconds = 1) const {
        FleetRollout rollout;
        rollout.expectVersion = std::move(version);
        rollout.verifySeconds = seconds;
        rollout.lookPeriod = std::chrono::milliseconds(20);
        return rollout;
    }

    // Asks the simulator, by device index, whether an upload left a body.
    bool GotBody(std::size_t device) const {
        return fleet_->Get().Uploads().LastBody(device).has_value();
    }

    // Parsed afresh on each call, so it reflects the job's latest state.
    nlohmann::json Report() const { return nlohmann::json::parse(job_.ReportJson()); }

    std::vector<DeviceConfig> devices_;
    std::unique_ptr<RunningSimulator> fleet_;
    std::unique_ptr<ProtocolClient> client_;
    FleetJob job_ = FleetJob::Upgrade(kBody, {});
};

TEST_F(RolloutOnLoopback, EachDeviceThatTookTheImageIsVerifiedOrFailsByKind) {
    auto devices = GenerateDevices(6);
    // A refused upload means this device never reaches verification. It is therefore missing from
    // `verifying`, has no `uploaded_at`, and ends as a connect error.
    devices[4].faults.refuseUpload = true;
    Start(devices);
    // Device 3 stays silent for 1000 looks, far more than a 1 s window at 20 ms can hold, so it
    // comes back too late. Device 4 needs no entry, because it never takes the image.
    ScriptedLook look({
        // Restarts (two looks silent), then runs the image at another address.
        {devices[0].mac, {2, "2.3.0", "127.0.0.77"}},
        // Fell back to the version it had.
        {devices[1].mac, {0, "2.2.0", ""}},
        // Never back.
        {devices[2].mac, {0, "", ""}},
        // Back with the version expected only after its time.
        {devices[3].mac, {1000, "2.3.0", ""}},
        // Answers once with the version it had before its restart, then never again.
        {devices[5].mac, {0, "2.2.0", "127.0.0.88", 1}},
    });
    job_.SetRollout(Rollout("2.3.0"));
    job_.SetLook(look.Look());
    // The callbacks lock because the job may call them from several devices' work at once.
    std::mutex mutex;
    std::vector<std::size_t> verifying;
    std::vector<std::size_t> ended;
    FleetEvents events;
    events.ended = [&](std::size_t i) {
        const std::lock_guard lock(mutex);
        ended.push_back(i);
    };
    events.verifying = [&](std::size_t i) {
        const std::lock_guard lock(mutex);
        verifying.push_back(i);
    };
    job_.Run(*client_, 6, events);
    // Device 4 ends without being verified, so it is the only index missing here while all six
    // appear among the ended.
    EXPECT_THAT(verifying, testing::UnorderedElementsAre(0u, 1u, 2u, 3u, 5u));
    EXPECT_THAT(ended, testing::UnorderedElementsAre(0u, 1u, 2u, 3u, 4u, 5u));

    // One row per device, in fleet order. A null `version_after` or `ip_after` means the report
    // holds null for that field.
    const struct {
        const char* result;
        const char* message;
        nlohmann::json versionAfter;
        nlohmann::json ipAfter;
    } expected[] = {
        {"VERIFIED", "Upgraded and verified: now runs 2.3.0", "2.3.0", "127.0.0.77"},
        {"OTHER_VERSION", "Not verified: took the image but reports 2.2.0, not 2.3.0, after 1 s",
         "2.2.0", "127.0.0.99"},
        {"NOT_BACK", "Not verified: took the image but did not come back within 1 s", nullptr,
         nullptr},
        {"NOT_BACK", "Not verified: took the image but did not come back within 1 s", nullptr,
         nullptr},
        {"DEV_CONNECT_ERROR", "Connect device error!", nullptr, nullptr},
        // Nothing was seen of it after its restart.
        {"NOT_BACK", "Not verified: took the image but did not come back within 1 s", nullptr,
         nullptr},
    };
    const auto report = Report();
    ASSERT_EQ(report.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(report[i]["result"], expected[i].result);
        EXPECT_EQ(report[i]["message"], expected[i].message);
        EXPECT_EQ(report[i]["version_after"], expected[i].versionAfter);
        EXPECT_EQ(report[i]["ip_after"], expected[i].ipAfter);
        // `version` is what each device ran before the rollout, including the device that refused
        // the upload.
        EXPECT_EQ(report[i]["version"], "2.2.0");
        // Without waves set, the whole fleet forms wave 1.
        EXPECT_EQ(report[i]["wave"], 1);
        EXPECT_EQ(report[i]["uploaded_at"].is_string(), i != 4);
        EXPECT_EQ(report[i]["verified_at"].is_string(), i == 0);
        EXPECT_EQ(GotBody(i), i != 4);
    }
    // The first device answers only at the third look.
    EXPECT_GE(look.Looks(), 3);
    // The one verified device is done. The five failures are split in the summary as 1 other
    // version, 3 not back, and 1 connect error.
    const FleetCounts counts = job_.Counts();
    EXPECT_EQ(counts.done, 1u);
    EXPECT_EQ(counts.failed, 5u);
    EXPECT_EQ(job_.Summary(),
              "1 verified, 0 skipped, 5 failed (1 reported another version, 3 did not come back, "
              "1 other)");
}

// Waves are cumulative shares: with five devices, `{1}, {2}, {100%}` end at devices 1, 2 and 5.
// Device 0 always fails in wave 1. A limit of 0 stops the rollout there, while a limit of 1 does
// not, since 1 is not more than 1. In a first wave of 2, one failure is 50%: a 50% limit goes on,
// but a 49% limit stops after both devices were uploaded.
TEST_F(RolloutOnLoopback, AWaveWhoseFailuresPassTheLimitLeavesTheRestUntouched) {
    struct Case {
        const char* name;
        std::vector<FleetShare> waves;
        FleetShare maxFailures;
        std::size_t uploaded;  // devices that got the body, from the first
    };
    const Case cases[] = {
        {"no failure allowed", {{1, false}, {2, false}, {100, true}}, {0, false}, 1},
        {"one allowed", {{1, false}, {2, false}, {100, true}}, {1, false}, 5},
        {"half of the first wave allowed", {{2, false}, {100, true}}, {50, true}, 5},
        {"under half allowed", {{2, false}, {100, true}}, {49, true}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh simulator and search are made for each case. The previous one was ended by the
        // reset at the bottom of the loop.
        auto devices = GenerateDevices(5);
        Start(devices);
        // The first device falls back to the version it had; the others run the image.
        std::map<MacBytes, After> script;
        for (std::size_t i = 0; i < devices.size(); ++i)
            script[devices[i].mac] = {0, i == 0 ? "2.2.0" : "2.3.0", ""};
        ScriptedLook look(script);
        auto rollout = Rollout("2.3.0");
        rollout.waves = c.waves;
        rollout.maxFailures = c.maxFailures;
        job_.SetRollout(rollout);
        job_.SetLook(look.Look());
        job_.Run(*client_, 4);
        const auto report = Report();
        for (std::size_t i = 0; i < devices.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(GotBody(i), i < c.uploaded);
            const std::string result = report[i]["result"];
            if (i >= c.uploaded) {
                EXPECT_EQ(result, "LEFT_OUT");
                EXPECT_THAT(std::string(report[i]["message"]),
                            testing::StartsWith("Left out: the rollout stopped in wave 1, "));
            } else {
                EXPECT_EQ(result, i == 0 ? "OTHER_VERSION" : "VERIFIED");
            }
        }
        // Stopping at the failure limit counts devices as left out, not as stopped.
        EXPECT_EQ(job_.Counts().leftOut, devices.size() - c.uploaded);
        EXPECT_EQ(job_.Counts().stopped, 0u);
        fleet_.reset();
    }
}

// One device at a time: the first wave is one device, the second the other
// five. Once the second wave's failures pass the limit, no further upload
// of it begins, the one under way finishes and is verified, and the devices
// not begun are left out with the reason.
TEST_F(RolloutOnLoopback, FailuresPassingTheLimitMidWaveLeaveOutTheDevicesNotBegun) {
    // With waves `{1}, {100%}` over six devices, wave 2 holds devices 1 to 5. The limit is checked
    // against the five devices of that wave. For example, at 20%, device 2's failure is 1 of 5,
    // which is not more, so the rollout goes on. Device 3's failure makes 2 of 5, 40%, which
    // passes the limit and leaves out 4 and 5. At 40%, the same 2 of 5 does not pass.
    struct Case {
        const char* name;
        FleetShare maxFailures;
        std::set<std::size_t> refused;    // their uploads fail
        std::set<std::size_t> fallsBack;  // back with the version they had
        std::set<std::size_t> uploaded;   // got the body
        std::set<std::size_t> leftOut;
        const char* reason;
    };
    const Case cases[] = {
        {"a failed upload passes a count",
         {1, false},
         {2, 3},
         {},
         {0, 1},
         {4, 5},
         "Left out: the rollout stopped in wave 2, where 2 of 5 failed (more than 1 allowed)"},
        {"exactly at the limit goes on", {2, false}, {2, 3}, {}, {0, 1, 4, 5}, {}, ""},
        {"a failed upload passes a percentage",
         {20, true},
         {2, 3},
         {},
         {0, 1},
         {4, 5},
         "Left out: the rollout stopped in wave 2, where 2 of 5 failed (more than 20% allowed)"},
        {"a percentage not passed", {40, true}, {2, 3}, {}, {0, 1, 4, 5}, {}, ""},
        // The second device's upload begins before the first one's verification
        // fails, and is let finish.
        {"a failed verification",
         {0, false},
         {},
         {1},
         {0, 1, 2},
         {3, 4, 5},
         "Left out: the rollout stopped in wave 2, where 1 of 5 failed (more than 0 allowed)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto devices = GenerateDevices(6);
        for (const std::size_t i : c.refused)
            devices[i].faults.refuseUpload = true;
        Start(devices);
        std::map<MacBytes, After> script;
        for (std::size_t i = 0; i < devices.size(); ++i)
            script[devices[i].mac] = {0, c.fallsBack.contains(i) ? "2.2.0" : "2.3.0", ""};
        ScriptedLook look(script);
        auto rollout = Rollout("2.3.0");
        rollout.waves = {{1, false}, {100, true}};
        rollout.maxFailures = c.maxFailures;
        job_.SetRollout(rollout);
        job_.SetLook(look.Look());

        // The upload after a device that falls back waits, once begun, until
        // that device has ended.
        std::mutex mutex;
        std::condition_variable changed;
        std::set<std::size_t> ended;
        FleetEvents events;
        events.ended = [&](std::size_t i) {
            {
                const std::lock_guard lock(mutex);
                ended.insert(i);
            }
            changed.notify_all();
        };
        events.started = [&](std::size_t i) {
            // For device 0, `i - 1` wraps to the largest `size_t`, which no set contains, so
            // device 0 never waits.
            if (!c.fallsBack.contains(i - 1))
                return;
            std::unique_lock lock(mutex);
            // Holding the next upload until the failing device has ended makes that upload
            // reliably under way when the limit is passed. The 30 s bound only keeps a broken run
            // from hanging.
            changed.wait_for(lock, std::chrono::seconds(30), [&] { return ended.contains(i - 1); });
        };
        // The 1 here runs one device at a time, as the comment above the test describes.
        job_.Run(*client_, 1, events);

        const auto report = Report();
        for (std::size_t i = 0; i < devices.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(GotBody(i), c.uploaded.contains(i));
            const std::string result = report[i]["result"];
            if (c.leftOut.contains(i)) {
                EXPECT_EQ(result, "LEFT_OUT");
                EXPECT_EQ(report[i]["message"], c.reason);
            } else if (c.refused.contains(i)) {
                EXPECT_EQ(result, "DEV_CONNECT_ERROR");
            } else {
                EXPECT_EQ(result, c.fallsBack.contains(i) ? "OTHER_VERSION" : "VERIFIED");
            }
        }
        // Left-out devices are reported as ended too, so all six appear here.
        EXPECT_EQ(ended.size(), devices.size());
        EXPECT_EQ(job_.Counts().leftOut, c.leftOut.size());
        EXPECT_EQ(job_.Counts().stopped, 0u);
        fleet_.reset();
    }
}

// The default look, against the simulator: each device restarts after the
// image and comes back running 2.3.0, answering searches as late as given.
TEST_F(RolloutOnLoopback, TheLooksHearADeviceThatAnswersLateAfterItsRestart) {
    const struct {
        const char* name;
        std::vector<std::uint32_t> delaysMs;
    } cases[] = {
        {"one answering 800 ms late", {800}},
        {"one prompt, one 800 ms late", {0, 800}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each device restarts 300 ms after its upload and then delays its answers. Only the job's
        // default look is used, with no `SetLook`.
        auto devices = GenerateDevices(c.delaysMs.size());
        for (std::size_t i = 0; i < devices.size(); ++i) {
            devices[i].faults.restartAfterUploadMs = 300;
            devices[i].faults.delayMs = c.delaysMs[i];
        }
        // The simulator makes devices that took a body run 2.3.0, and the search before the run
        // lasts 3 s.
        Start(devices, "2.3.0", 3);
        // A 20 s verify window leaves room for the 300 ms restart plus the 800 ms answer delay.
        job_.SetRollout(Rollout("2.3.0", 20));
        job_.Run(*client_, 2, {});
        const auto report = Report();
        for (std::size_t i = 0; i < devices.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(report[i]["result"], "VERIFIED");
            EXPECT_EQ(report[i]["version_after"], "2.3.0");
            EXPECT_TRUE(report[i]["verified_at"].is_string());
        }
        fleet_.reset();
    }
}

TEST_F(RolloutOnLoopback, AStopWhileDevicesAreAwaitedKeepsTheirImagesAndSaysTheyAreNotVerified) {
    auto devices = GenerateDevices(3);
    Start(devices);
    // With an empty script, no look ever hears a device, so every device stays awaited for the 600
    // s window.
    ScriptedLook look({});  // nobody comes back
    job_.SetRollout(Rollout("2.3.0", 600));
    job_.SetLook(look.Look());
    // The counter is atomic because the job's callback increments it while the stopper's predicate
    // reads it on another thread.
    std::atomic<int> verifying = 0;
    // The stop comes once all three devices are being verified and at least one look has run.
    StopFromAnotherThread stopper([&] { return verifying == 3 && look.Looks() > 0; });
    FleetEvents events;
    events.verifying = [&](std::size_t) { ++verifying; };
    job_.Run(*client_, 3, events, stopper.Token());
    ASSERT_TRUE(stopper.RequestedAt());
    const auto report = Report();
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(report[i]["result"], "NOT_VERIFIED") << i;
        EXPECT_EQ(report[i]["message"],
                  "Not verified: took the image, stopped before it reported 2.3.0")
            << i;
        EXPECT_TRUE(GotBody(i)) << i;
    }
    // All three are counted as stopped after their bytes were sent, and none as failed.
    EXPECT_EQ(job_.Counts().stopped, 3u);
    EXPECT_EQ(job_.Summary(),
              "0 verified, 0 skipped, 0 failed, 3 stopped (3 after image bytes were sent)");
}

TEST_F(RolloutOnLoopback, TheQuestionBeforeEachWaveTellsItAndMayEndTheRollout) {
    struct Case {
        const char* name;
        // `answers` is read with `at`, so a question beyond the list throws. The ASSERT below then
        // checks that exactly as many questions were asked as answers given.
        std::vector<bool> answers;  // before waves 2, 3, ...
        std::size_t uploaded;       // devices that got the body, from the first
        bool stopWhileAsked;
    };
    const Case cases[] = {
        {"yes to both", {true, true}, 5, false},
        {"yes, then no", {true, false}, 2, false},
        {"no at once", {false}, 1, false},
        {"a stop while asked", {false}, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto devices = GenerateDevices(5);
        Start(devices);
        // The second device falls back: a failure the question tells.
        std::map<MacBytes, After> script;
        for (std::size_t i = 0; i < devices.size(); ++i)
            script[devices[i].mac] = {0, i == 1 ? "2.2.0" : "2.3.0", ""};
        ScriptedLook look(script);
        auto rollout = Rollout("2.3.0");
        // Over five devices, the waves end at 1, 2 and 5: device 0, then device 1, then devices 2
        // to 4. A limit of one failure lets device 1's fallback pass, so only the question can end
        // the rollout.
        rollout.waves = {{1, false}, {2, false}, {100, true}};
        rollout.maxFailures = {1, false};
        std::stop_source stop;
        std::vector<FleetWaveEnd> asked;
        // The answer decides whether the next wave starts. In the stop case, the stop is requested
        // from inside the question, before it returns false.
        rollout.beforeWave = [&](const FleetWaveEnd& end) {
            asked.push_back(end);
            if (c.stopWhileAsked)
                stop.request_stop();
            return c.answers.at(asked.size() - 1);
        };
        job_.SetRollout(rollout);
        job_.SetLook(look.Look());
        // The board turns the job's events into rows, which are checked after the run.
        FleetJobBoard board(job_.Devices(), client_->GetClock(), FleetUpgradeMessage);
        job_.Run(*client_, 4, board.Events(), stop.get_token());

        ASSERT_EQ(asked.size(), c.answers.size());
        EXPECT_EQ(asked[0].wave, 1);
        EXPECT_EQ(asked[0].devices, 1u);
        EXPECT_EQ(asked[0].done, 1u);
        EXPECT_EQ(asked[0].failed, 0u);
        // `nextDevices` is the size of the wave about to be asked for: 1 after wave 1, and 3 after
        // wave 2.
        EXPECT_EQ(asked[0].nextDevices, 1u);
        if (asked.size() > 1) {
            EXPECT_EQ(asked[1].wave, 2);
            EXPECT_EQ(asked[1].devices, 1u);
            EXPECT_EQ(asked[1].done, 0u);
            EXPECT_EQ(asked[1].failed, 1u);
            EXPECT_EQ(asked[1].nextDevices, 3u);
        }
        const auto report = Report();
        for (std::size_t i = 0; i < devices.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(GotBody(i), i < c.uploaded);
            if (i < c.uploaded)
                continue;
            const std::string wave = std::to_string(c.answers.size() + 1);
            if (c.stopWhileAsked) {
                // A stop during the question takes precedence over its "no": the devices that were
                // not begun count as stopped, not left out.
                EXPECT_EQ(report[i]["result"], "DEV_STOPPED");
            } else {
                EXPECT_EQ(report[i]["result"], "LEFT_OUT");
                EXPECT_EQ(report[i]["message"],
                          "Left out: wave " + wave + " was not started when asked");
            }
        }
        EXPECT_EQ(job_.Counts().leftOut, c.stopWhileAsked ? 0u : devices.size() - c.uploaded);

        // The rows tell each device's wave and how it went, the count line
        // as the summary counts.
        using JobState = FleetJobBoard::State;
        const auto rows = board.Rows();
        // The board gives every device its wave, even those that were never begun.
        const std::vector<int> waves{1, 2, 3, 3, 3};
        for (std::size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(rows[i].wave, waves[i]);
            const JobState expected =
                i >= c.uploaded ? (c.stopWhileAsked ? JobState::kStopped : JobState::kLeftOut)
                : i == 1        ? JobState::kFailed
                                : JobState::kDone;
            EXPECT_EQ(rows[i].state, expected);
        }
        EXPECT_EQ(rows[0].verify, FleetVerify::kVerified);
        EXPECT_EQ(rows[0].message, "Upgraded and verified: now runs 2.3.0");
        if (c.uploaded > 1) {
            EXPECT_EQ(rows[1].verify, FleetVerify::kOtherVersion);
        }
        if (std::string(c.name) == "yes, then no") {
            // In the "yes, then no" case, the three left-out devices are counted as ended.
            EXPECT_EQ(FleetJobBoard::ProgressText(rows, true),
                      "5 of 5 ended: 1 verified, 0 skipped, 1 failed (1 reported another version, "
                      "0 did not come back, 0 other), 3 left out");
        }
        fleet_.reset();
    }
}

// Wave ends are cumulative device counts, each at least one past the previous end. With 7 devices,
// 25% gives 2 and 50% gives 4. With 5 devices, 10% would give 0.5, so the end moves to 2. With a
// single device, the waves collapse to one end.
TEST(FleetWaves, ListsAreCumulativeSharesOfTheFleet) {
    const struct {
        const char* text;
        std::size_t devices;
        std::vector<std::size_t> ends;  // empty with a refused list
    } cases[] = {
        {"1,10%,100%", 60, {1, 6, 60}},
        {"1,10%,100%", 5, {1, 2, 5}},  // 10% of 5 is one, and a wave takes one at least
        {"1,10%,100%", 1, {1}},
        {"2,50%", 10, {2, 5}},  // the rest is in no wave
        {"25%,50%,100%", 7, {2, 4, 7}},
        {"10,5", 20, {}},
        {"0,100%", 20, {}},
        {"1,,100%", 20, {}},
        {"101%", 20, {}},
        {"x", 20, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto waves = ParseFleetWaves(c.text);
        // A list that is refused returns no value, so no ends are computed for it.
        ASSERT_EQ(waves.has_value(), !c.ends.empty());
        if (waves) {
            EXPECT_EQ(FleetWaveEnds(*waves, c.devices), c.ends);
        }
    }
}

// Rows are taken unless their result is VERIFIED, SKIPPED or DEV_OK. Each taken row is named by
// its MAC, or by its IP when the MAC is null.
TEST(FleetRetry, TakesTheDevicesTheReportDidNotLeaveUpgraded) {
    const std::string report = R"([
      {"mac": "02-51-00-00-00-01", "ip": "127.0.0.11", "result": "VERIFIED"},
      {"mac": "02-51-00-00-00-02", "ip": "127.0.0.12", "result": "OTHER_VERSION"},
      {"mac": "02-51-00-00-00-03", "ip": "127.0.0.13", "result": "SKIPPED"},
      {"mac": null, "ip": "127.0.0.14", "result": "DEV_CONNECT_ERROR"},
      {"mac": "02-51-00-00-00-05", "ip": "127.0.0.15", "result": "DEV_OK"},
      {"mac": "02-51-00-00-00-06", "ip": null, "result": "LEFT_OUT"}
    ])";
    std::string error;
    EXPECT_EQ(DevicesToRetry(report, error),
              (std::vector<std::string>{"02-51-00-00-00-02", "127.0.0.14", "02-51-00-00-00-06"}));
    // An input is refused if it is not an array, if a row lacks a result or any address, or if it
    // is not JSON at all.
    for (const char* bad :
         {"{}", "[{\"mac\": \"02-51-00-00-00-01\"}]", "[{\"result\": \"NOT_BACK\"}]", "not json"}) {
        EXPECT_FALSE(DevicesToRetry(bad, error)) << bad;
        // Each refusal also fills in `error`.
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace quorvel

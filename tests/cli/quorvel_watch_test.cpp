// quorvel watch against a simulated fleet on loopback: the first search
// tells every device, a device that falls silent vanishes after three
// searches and comes back, a new firmware version is told with the old, and
// a signal is the watch's normal end.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "quorvel_binary.h"
#include "simulator/running_simulator.h"
#include "support/eventually.h"
#include "support/scratch_dir.h"
#include "support/test_secret.h"

namespace quorvel::test {
namespace {

using nlohmann::json;
using testing::ContainsRegex;

// Room for a machine busy with the sanitizers and other tests.
constexpr std::chrono::seconds kLineDeadline{60};

class QuorvelWatch : public testing::Test {
protected:
    void StartFleet(std::vector<DeviceConfig> devices) {
        secretFile_ = scratch_.WriteFile("secret", std::string(kTestSecretHex) + "\n");
        SimConfig config;
        config.secret = TestSecret();
        config.devices = std::move(devices);
        fleet_.emplace(std::move(config));
        ASSERT_TRUE(fleet_->Ok()) << fleet_->Error();
    }

    std::vector<std::string> Args(std::vector<std::string> args) const {
        args.insert(args.begin(), "watch");
        args.insert(args.end(), {"--secret-file", secretFile_.string(), "--port",
                                 std::to_string(fleet_->Port()), "--broadcast", "127.255.255.255"});
        return args;
    }

    ScratchDir scratch_;
    std::filesystem::path secretFile_;
    std::optional<RunningSimulator> fleet_;
};

TEST_F(QuorvelWatch, TellsVanishedCameBackAndChangedFirmwareAsJsonLines) {
    std::vector<DeviceConfig> devices = GenerateDevices(3);
    // Both change well after the first search, even on a slow start, and
    // the silence is long enough for three searches of a second to miss it,
    // even slowed down.
    devices[1].faults.silentAfterMs = 5000;
    devices[1].faults.silentForMs = 9000;
    devices[2].faults.firmwareChangeMs = 5000;
    devices[2].faults.changedFirmware = "2.3.0";
    StartFleet(std::move(devices));
    ChildProcess watch(QuorvelBinary(), Args({"--interval", "1", "--seconds", "1", "--json"}));
    ASSERT_TRUE(watch.Started()) << watch.StartError();

    std::vector<json> events;
    const auto deadline = std::chrono::steady_clock::now() + 3 * kLineDeadline;
    const auto cameBack = [&] {
        return std::ranges::any_of(events, [](const json& e) { return e["event"] == "came_back"; });
    };
    const auto changed = [&] {
        return std::ranges::any_of(events,
                                   [](const json& e) { return e["event"] == "firmware_changed"; });
    };
    while (!(cameBack() && changed()) && std::chrono::steady_clock::now() < deadline) {
        const auto line = watch.ReadLine(kLineDeadline);
        ASSERT_TRUE(line) << "no line; so far:\n" << watch.Out() << watch.Err();
        const json event = json::parse(*line, nullptr, false);
        ASSERT_FALSE(event.is_discarded()) << *line;
        EXPECT_THAT(event["time"].get<std::string>(),
                    ContainsRegex("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$"));
        events.push_back(event);
    }
    watch.Signal(SIGINT);
    EXPECT_EQ(watch.Wait(kLineDeadline), 0) << watch.Err();

    std::vector<std::string> seen;
    for (const json& event : events)
        seen.push_back(event["event"].get<std::string>() + " " + event["mac"].get<std::string>());
    const std::vector<std::string> expected{
        "appeared 02-51-00-00-00-01", "appeared 02-51-00-00-00-02",
        "appeared 02-51-00-00-00-03", "firmware_changed 02-51-00-00-00-03",
        "vanished 02-51-00-00-00-02", "came_back 02-51-00-00-00-02"};
    EXPECT_EQ(seen, expected) << watch.Out();
    if (seen == expected) {
        EXPECT_EQ(events[0]["first_search"], true);
        EXPECT_EQ(events[0]["name"], "Quorvel-1");
        EXPECT_EQ(events[0]["ip"], "127.0.0.11");
        EXPECT_EQ(events[3]["old"], "2.2.0");
        EXPECT_EQ(events[3]["new"], "2.3.0");
        EXPECT_EQ(events[5]["last_seen"], events[4]["last_seen"]);
    }
}

TEST_F(QuorvelWatch, LinesLedByTheTimeAndASignalIsItsNormalEnd) {
    StartFleet(GenerateDevices(1));
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        // An interval far longer than the test: the signal ends the wait.
        ChildProcess watch(QuorvelBinary(), Args({"--interval", "3600", "--seconds", "1"}));
        ASSERT_TRUE(watch.Started()) << watch.StartError();
        const auto line = watch.ReadLine(kLineDeadline);
        ASSERT_TRUE(line) << watch.Err();
        EXPECT_THAT(*line, ContainsRegex("^[0-9-]{10}T[0-9:]{8}Z 02-51-00-00-00-01 \\(Quorvel-1, "
                                         "127\\.0\\.0\\.11\\) appeared \\(first search\\), "
                                         "firmware 2\\.2\\.0$"));
        watch.Signal(signal);
        EXPECT_EQ(watch.Wait(kLineDeadline), 0) << watch.Err();
        EXPECT_EQ(watch.Out(), *line + "\n");
    }
}

TEST_F(QuorvelWatch, RangesAreAskedAtEverySearchAndSaidOnce) {
    StartFleet(GenerateDevices(3));
    // A search of no seconds sends no broadcast: the range alone.
    ChildProcess watch(QuorvelBinary(), Args({"--interval", "1", "--seconds", "0", "--json",
                                              "--range", "127.0.0.12"}));
    ASSERT_TRUE(watch.Started()) << watch.StartError();
    const auto line = watch.ReadLine(kLineDeadline);
    ASSERT_TRUE(line) << watch.Err();
    const json event = json::parse(*line, nullptr, false);
    EXPECT_EQ(event["event"], "appeared");
    EXPECT_EQ(event["mac"], "02-51-00-00-00-02");
    // A third request: the second search has ended.
    EXPECT_TRUE(
        Eventually([&] { return fleet_->Get().Stats().datagramsReceived >= 3; }, kLineDeadline));
    watch.Signal(SIGTERM);
    EXPECT_EQ(watch.Wait(kLineDeadline), 0) << watch.Err();
    EXPECT_EQ(watch.Out(), *line + "\n");
    EXPECT_EQ(watch.Err(), "Asking 1 address of 127.0.0.12 by unicast, 250 a second: about 3 s\n");
}

}  // namespace
}  // namespace quorvel::test

// Jobs on many devices against simulated fleets on loopback: an upgrade and
// a reboot of several devices, each with its own outcome, and a stop.
#include "frontend/fleet_job.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <tuple>

#include "frontend/fleet_job_board.h"
#include "frontend/fleet_search.h"
#include "frontend/operator_messages.h"
#include "protocol/ipv4.h"
#include "support/loopback_fleet.h"
#include "support/scaled_clock.h"
#include "support/stop_from_another_thread.h"

namespace quorvel {
namespace {

using test::StopFromAnotherThread;
using testing::ElementsAre;
using State = FleetJobBoard::State;

std::vector<std::uint8_t> Body(std::size_t size) {
    std::vector<std::uint8_t> body(size);
    for (std::size_t i = 0; i < size; ++i)
        body[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return body;
}

// The simulator stores a body on its own thread, just before it signals.
std::optional<std::vector<std::uint8_t>> StoredBody(RunningSimulator& fleet, std::size_t device) {
    return fleet.Get().Uploads().LastBody(device);
}

class FleetJobOnLoopback : public testing::Test {
protected:
    void StartFleet(std::vector<DeviceConfig> devices) {
        devices_ = devices;
        SimConfig config = test::TestFleet(std::move(devices));
        // A long pause ends a body, so a busy machine cannot cut one short.
        config.uploadIdleMs = 1000;
        fleet_ = std::make_unique<RunningSimulator>(std::move(config));
        ASSERT_TRUE(fleet_->Ok()) << fleet_->Error();
        client_ = test::ClientOf(*fleet_);
        ASSERT_EQ(client_->SearchAllDevices(1), DEV_OK);
    }

    // The devices in the order of the fleet, as the window's selection names them.
    std::vector<FleetDevice> Selected() const {
        std::vector<MacBytes> macs;
        for (const DeviceConfig& device : devices_)
            macs.push_back(device.mac);
        return FleetDevicesOf(client_->Table(), macs);
    }

    DeviceStatus Status(std::size_t i) const { return *fleet_->Get().DeviceStatusOf(i); }

    std::vector<DeviceConfig> devices_;
    std::unique_ptr<RunningSimulator> fleet_;
    std::unique_ptr<ProtocolClient> client_;
};

// Six devices: 0 and 1 plain, 2 with a password given wrongly, 3 refusing
// uploads, 4 on the version to skip, 5 with a password given rightly.
std::vector<DeviceConfig> SixDevices() {
    auto devices = GenerateDevices(6);
    devices[2].password = "right-2";
    devices[3].faults.refuseUpload = true;
    devices[4].firmware = "2.3.0";
    devices[5].password = "right-5";
    return devices;
}

TEST_F(FleetJobOnLoopback, UpgradeGivesEachDeviceItsOutcomeAndTheBodyByteForByte) {
    StartFleet(SixDevices());
    std::vector<FleetDevice> devices = Selected();
    ASSERT_EQ(devices.size(), 6u);
    SkipVersion(devices, "2.3.0");
    PasswordMap map;
    ASSERT_TRUE(map.Add(devices_[5].mac, DevicePassword("right-5")));
    const DevicePassword wrong("wrong");
    EXPECT_THAT(AssignPasswords(devices, {.map = &map, .forAll = &wrong}), testing::IsEmpty());

    FleetJobBoard board(devices, client_->GetClock(), FleetUpgradeMessage);
    const auto body = Body(200'000);
    UpgradeFleet(devices, body, *client_, 3, board.Events());

    std::vector<DevResult> results;
    for (const FleetDevice& device : devices)
        results.push_back(device.skipped ? DEV_STOPPED : device.result);
    EXPECT_THAT(results, ElementsAre(DEV_OK, DEV_OK, DEV_TRANSFER_ERROR, DEV_CONNECT_ERROR,
                                     DEV_STOPPED, DEV_OK));
    EXPECT_TRUE(devices[4].skipped);
    for (const std::size_t i : {0u, 1u, 5u}) {
        EXPECT_EQ(StoredBody(*fleet_, i), body) << "device " << i;
        EXPECT_TRUE(devices[i].confirmed) << "device " << i;
    }
    for (const std::size_t i : {2u, 3u, 4u})
        EXPECT_EQ(StoredBody(*fleet_, i), std::nullopt) << "device " << i;

    std::vector<State> states;
    for (const FleetJobBoard::Row& row : board.Rows())
        states.push_back(row.state);
    EXPECT_THAT(states, ElementsAre(State::kDone, State::kDone, State::kFailed, State::kFailed,
                                    State::kSkipped, State::kDone));
    EXPECT_EQ(board.Rows()[2].message, "File tramsmit error or password error!");
    EXPECT_EQ(board.Rows()[4].message, "Skipped: it has firmware 2.3.0");
    EXPECT_EQ(board.Rows()[0].percent, 100);
    EXPECT_EQ(FleetUpgradeSummary(devices), "3 upgraded, 1 skipped, 2 failed");

    const auto report = nlohmann::json::parse(FleetUpgradeReportJson(devices));
    ASSERT_EQ(report.size(), 6u);
    EXPECT_EQ(report[0]["result"], "DEV_OK");
    EXPECT_EQ(report[0]["confirmed"], true);
    EXPECT_EQ(report[3]["result"], "DEV_CONNECT_ERROR");
    EXPECT_EQ(report[4]["result"], "SKIPPED");
    EXPECT_EQ(report[5]["mac"], MacToText(devices_[5].mac));
}

TEST_F(FleetJobOnLoopback, AStopTellsWhatEachDeviceGot) {
    auto configs = GenerateDevices(4);
    // Stops reading after 64 KiB: the upload is held mid-body.
    configs[0].faults.stallBody = true;
    // Takes the whole body and keeps it, but never signals.
    configs[1].faults.noCompletion = true;
    StartFleet(configs);
    std::vector<FleetDevice> devices = Selected();
    AssignPasswords(devices, {});

    std::mutex mutex;
    int started = 0;
    int firstPercent = 0;
    FleetEvents events;
    events.started = [&](std::size_t) {
        const std::lock_guard lock(mutex);
        ++started;
    };
    events.progress = [&](std::size_t device, int percent) {
        const std::lock_guard lock(mutex);
        if (device == 0)
            firstPercent = percent;
    };
    // Stopped once the first device has some of the body (a percent of it
    // is less than the 64 KiB it reads) and the second keeps all of it.
    StopFromAnotherThread stopper([&] {
        const std::lock_guard lock(mutex);
        return started == 2 && firstPercent > 0 && StoredBody(*fleet_, 1).has_value();
    });
    const auto body = Body(4 << 20);
    const auto total = static_cast<std::int64_t>(body.size());
    UpgradeFleet(devices, body, *client_, 2, events, stopper.Token());
    ASSERT_TRUE(stopper.RequestedAt());

    for (const FleetDevice& device : devices)
        EXPECT_EQ(device.result, DEV_STOPPED) << device.ip;
    const std::int64_t sentToFirst = devices[0].upload.bodyBytesSent;
    EXPECT_GT(sentToFirst, 0);
    EXPECT_LT(sentToFirst, total);
    EXPECT_EQ(FleetUpgradeMessage(devices[0]),
              "Upgrade stopped after " + std::to_string(sentToFirst) + " of " +
                  std::to_string(total) + " bytes: the device may hold part of the image.");
    EXPECT_EQ(FleetUpgradeMessage(devices[1]),
              "Upgrade stopped while waiting for the device, after all " + std::to_string(total) +
                  " bytes were sent: the device may hold the new image.");
    EXPECT_EQ(FleetUpgradeMessage(devices[2]), "Upgrade stopped.");
    EXPECT_EQ(FleetUpgradeMessage(devices[3]), "Upgrade stopped.");
    // The second device does hold the new image; the reset one kept nothing.
    EXPECT_EQ(StoredBody(*fleet_, 0), std::nullopt);
    EXPECT_EQ(StoredBody(*fleet_, 1), body);
    // The two not begun were never connected to.
    EXPECT_EQ(fleet_->Get().Uploads().Stats().connections, 2u);
    EXPECT_EQ(FleetUpgradeSummary(devices),
              "0 upgraded, 0 skipped, 0 failed, 4 stopped (2 after image bytes were sent)");

    const auto report = nlohmann::json::parse(FleetUpgradeReportJson(devices));
    ASSERT_EQ(report.size(), 4u);
    const std::vector<std::tuple<bool, std::int64_t>> expected{
        {true, sentToFirst}, {true, total}, {false, 0}, {false, 0}};
    for (std::size_t i = 0; i < report.size(); ++i) {
        EXPECT_EQ(report[i]["result"], "DEV_STOPPED") << i;
        EXPECT_EQ(report[i]["contacted"], std::get<0>(expected[i])) << i;
        EXPECT_EQ(report[i]["body_bytes_sent"], std::get<1>(expected[i])) << i;
        EXPECT_EQ(report[i]["body_bytes"], total) << i;
    }
}

TEST_F(FleetJobOnLoopback, RebootSendsEachDeviceItsOwnLoginAndCommand) {
    auto configs = GenerateDevices(4);
    configs[1].password = "right-1";
    configs[2].password = "right-2";
    configs[3].faults.denyCommand = true;
    StartFleet(configs);
    std::vector<FleetDevice> devices = Selected();
    PasswordMap map;
    ASSERT_TRUE(map.Add(devices_[1].mac, DevicePassword("right-1")));
    const DevicePassword wrong("wrong");
    AssignPasswords(devices, {.map = &map, .forAll = &wrong, .forCommand = true});

    const auto reboot = MakeRebootAction();
    FleetJobBoard board(devices, client_->GetClock(), FleetCommandMessage);
    CommandFleet(devices, *reboot, *client_, 4, board.Events());

    std::vector<DevResult> results;
    for (const FleetDevice& device : devices)
        results.push_back(device.result);
    EXPECT_THAT(results, ElementsAre(DEV_OK, DEV_OK, DEV_DENIED, DEV_DENIED));
    for (std::size_t i = 0; i < devices.size(); ++i)
        EXPECT_EQ(Status(i).rebooting, i < 2) << "device " << i;
    EXPECT_EQ(board.Rows()[0].message, "Device reboot OK!");
    EXPECT_EQ(board.Rows()[2].message, "Invalid password!");
    EXPECT_EQ(board.Rows()[3].state, State::kFailed);
    EXPECT_EQ(FleetRebootSummary(devices), "2 rebooted, 2 failed");
}

TEST_F(FleetJobOnLoopback, ACommandReachesEachDeviceOfASharedAddressByItsMac) {
    auto configs = GenerateDevices(3);
    configs[2].ip = configs[1].ip;
    StartFleet(configs);
    std::vector<FleetDevice> devices = Selected();
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[1].sharers, 2u);
    AssignPasswords(devices, {.forCommand = true});
    // Only the second of the two is rebooted.
    devices.erase(devices.begin() + 1);
    const auto reboot = MakeRebootAction();
    CommandFleet(devices, *reboot, *client_, 2);

    EXPECT_EQ(devices[0].result, DEV_OK);
    EXPECT_EQ(devices[1].result, DEV_OK);
    EXPECT_TRUE(Status(0).rebooting);
    EXPECT_FALSE(Status(1).rebooting);
    EXPECT_TRUE(Status(2).rebooting);
}

// A fleet larger than a client's list of listCapacity devices.
// A job taken up again: Resume goes to the devices a stop left, Retry
// failed to those that failed; the others keep their outcomes and get
// nothing more.
TEST_F(FleetJobOnLoopback, ResumeAndRetryTakeUpOnlyTheDevicesNotDone) {
    auto configs = GenerateDevices(4);
    configs[3].password = "right-3";
    StartFleet(configs);
    const auto body = Body(50'000);
    quorvel::FleetJob job = quorvel::FleetJob::Upgrade(
        body, {.imageName = "big.hex", .imageSha256 = "ab", .user = "operator"});
    job.Take(Selected());
    const auto noon =
        std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + std::chrono::hours{12};
    job.SetWallClock([&] { return noon; });
    EXPECT_THAT(job.Members(FleetPass::kFailed), testing::IsEmpty());
    EXPECT_THAT(job.Members(FleetPass::kStopped), testing::IsEmpty());
    const DevicePassword wrong("wrong");
    EXPECT_THAT(job.AssignPasswords({}), ElementsAre(3u));
    EXPECT_THAT(job.AssignPasswords({.forAll = &wrong}), testing::IsEmpty());

    // Stopped once the first device has ended: one at a time, the rest wait.
    std::stop_source stop;
    std::vector<std::size_t> started;
    FleetEvents events;
    events.started = [&](std::size_t i) { started.push_back(i); };
    events.ended = [&](std::size_t i) {
        if (i == 0)
            stop.request_stop();
    };
    job.Run(*client_, 1, events, stop.get_token());
    FleetCounts counts = job.Counts();
    EXPECT_EQ(counts.done, 1u);
    EXPECT_EQ(counts.stopped, 3u);
    EXPECT_THAT(job.Members(FleetPass::kStopped), ElementsAre(1u, 2u, 3u));
    EXPECT_THAT(job.Members(FleetPass::kFailed), testing::IsEmpty());
    EXPECT_FALSE(job.Devices()[1].began);

    // Resume: the three left, the last with a wrong password.
    job.ForgetPasswords();
    EXPECT_THAT(job.AssignPasswords({}, FleetPass::kStopped), ElementsAre(3u));
    job.SetPassword(3, DevicePassword("wrong"));
    started.clear();
    job.Run(*client_, 2, events, {}, FleetPass::kStopped);
    std::ranges::sort(started);
    EXPECT_THAT(started, ElementsAre(1u, 2u, 3u));
    counts = job.Counts();
    EXPECT_EQ(counts.done, 3u);
    EXPECT_EQ(counts.failed, 1u);
    EXPECT_EQ(counts.stopped, 0u);
    EXPECT_THAT(job.Members(FleetPass::kFailed), ElementsAre(3u));
    EXPECT_EQ(job.Summary(), "3 upgraded, 0 skipped, 1 failed");

    // Retry failed, with the right password this time.
    job.ForgetPasswords();
    EXPECT_THAT(job.AssignPasswords({.forAll = &wrong}, FleetPass::kFailed), testing::IsEmpty());
    job.SetPassword(3, DevicePassword("right-3"));
    started.clear();
    job.Run(*client_, 2, events, {}, FleetPass::kFailed);
    EXPECT_THAT(started, ElementsAre(3u));
    EXPECT_EQ(job.Summary(), "4 upgraded, 0 skipped, 0 failed");
    EXPECT_THAT(job.Members(FleetPass::kFailed), testing::IsEmpty());
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(StoredBody(*fleet_, i), body) << "device " << i;
    // One upload each, and the one retried.
    EXPECT_EQ(fleet_->Get().Uploads().Stats().connections, 5u);

    const auto report = nlohmann::json::parse(job.ReportJson());
    ASSERT_EQ(report.size(), 4u);
    for (const auto& device : report) {
        EXPECT_EQ(device["result"], "DEV_OK");
        EXPECT_EQ(device["time"], "2026-03-01T12:00:00Z");
        EXPECT_EQ(device["image"], "big.hex");
        EXPECT_EQ(device["user"], "operator");
    }
}

// A command job with no password to give, and a stop before it begins:
// nothing is sent, every device stopped, and Resume sends each its command.
TEST_F(FleetJobOnLoopback, ARebootStoppedBeforeItBeginsSendsNothingUntilResumed) {
    StartFleet(GenerateDevices(3));
    quorvel::FleetJob job = quorvel::FleetJob::Command(MakeRebootAction());
    job.Take(Selected());
    EXPECT_THAT(job.AssignPasswords({}), testing::IsEmpty());
    std::stop_source stopped;
    stopped.request_stop();
    FleetJobBoard board(job.Devices(), client_->GetClock(),
                        [&](const FleetDevice& d) { return job.Message(d); });
    job.Run(*client_, 2, board.Events(), stopped.get_token());
    EXPECT_EQ(job.Summary(), "0 rebooted, 0 failed, 3 stopped");
    EXPECT_EQ(FleetJobBoard::ProgressText(board.Rows()), "3 of 3 ended, 3 stopped");
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(Status(i).commandsCarriedOut, 0u) << i;

    const auto members = job.Members(FleetPass::kStopped);
    EXPECT_THAT(members, ElementsAre(0u, 1u, 2u));
    board.Restart(members);
    EXPECT_EQ(FleetJobBoard::ProgressText(board.Rows()), "0 of 3 ended");
    job.Run(*client_, 2, board.Events(), {}, FleetPass::kStopped);
    EXPECT_EQ(job.Summary(), "3 rebooted, 0 failed");
    EXPECT_EQ(FleetJobBoard::ProgressText(board.Rows()), "3 of 3 ended");
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(Status(i).commandsCarriedOut, 1u) << i;
}

class FleetPastAFullList : public testing::Test {
protected:
    void StartFleet(std::size_t count, int listCapacity) {
        devices_ = GenerateDevices(count);
        SimConfig config = test::TestFleet(devices_);
        config.uploadIdleMs = 1000;
        fleet_ = std::make_unique<RunningSimulator>(std::move(config));
        ASSERT_TRUE(fleet_->Ok()) << fleet_->Error();
        client_ = std::make_unique<ProtocolClient>(
            test::TestSecret(), ClientSettings{.devicePort = fleet_->Port(),
                                               .broadcastAddress = test::kLoopbackBroadcast,
                                               .listCapacity = listCapacity});
    }

    // Finds every device as `upgrade --all` does, in at most rounds searches.
    DevResult FindAll(std::vector<FleetDevice>& devices, int rounds) {
        return FindFleetDevices(
            *client_, FleetNames{.names = {}, .all = true, .seconds = 1, .rounds = rounds}, devices,
            [this](const std::string& notice) { notices_.push_back(notice); });
    }

    std::vector<std::string> MacsOf(std::span<const FleetDevice> devices) const {
        std::vector<std::string> macs;
        for (const FleetDevice& device : devices)
            macs.push_back(FleetMacText(device));
        std::ranges::sort(macs);
        return macs;
    }

    std::vector<std::string> FleetMacs() const {
        std::vector<std::string> macs;
        for (const DeviceConfig& device : devices_)
            macs.push_back(MacToText(device.mac));
        std::ranges::sort(macs);
        return macs;
    }

    std::vector<DeviceConfig> devices_;
    std::unique_ptr<RunningSimulator> fleet_;
    std::unique_ptr<ProtocolClient> client_;
    std::vector<std::string> notices_;
};

TEST_F(FleetPastAFullList, RoundsReachEveryDeviceThatAnswers) {
    StartFleet(10, 4);
    std::vector<FleetDevice> devices;
    ASSERT_EQ(FindAll(devices, kMostSearchRounds), DEV_OK);
    // 4 + 4 + 2: the third list is not full, so the search ends there.
    EXPECT_THAT(notices_, ElementsAre("More devices answered than the list holds (4 kept, 6 more): "
                                      "searching again without the devices found",
                                      "More devices answered than the list holds (4 kept, 2 more): "
                                      "searching again without the devices found"));
    EXPECT_EQ(MacsOf(devices), FleetMacs());
    EXPECT_TRUE(std::ranges::all_of(
        devices, [](const FleetDevice& d) { return d.found && !d.unlisted && d.ip != ""; }));
    EXPECT_FALSE(client_->Table().Overflowed());

    AssignPasswords(devices, {});
    const auto body = Body(20'000);
    UpgradeFleet(devices, body, *client_, 4);
    for (std::size_t i = 0; i < devices_.size(); ++i)
        EXPECT_EQ(StoredBody(*fleet_, i), body) << "device " << i;
    EXPECT_EQ(FleetUpgradeSummary(devices), "10 upgraded, 0 skipped, 0 failed");
}

TEST_F(FleetPastAFullList, DevicesBeyondTheLastRoundsListAreReportedAndNotReached) {
    StartFleet(10, 4);
    std::vector<FleetDevice> devices;
    ASSERT_EQ(FindAll(devices, 2), DEV_OK);
    ASSERT_EQ(devices.size(), 10u);
    EXPECT_EQ(MacsOf(devices), FleetMacs());
    const auto unlisted = std::ranges::count_if(devices, &FleetDevice::unlisted);
    EXPECT_EQ(unlisted, 2);
    EXPECT_EQ(client_->Table().UnkeptCount(), 2);
    // Those heard beyond it come last, by the address they named.
    for (std::size_t i = 8; i < devices.size(); ++i) {
        const FleetDevice& device = devices[i];
        ASSERT_TRUE(device.unlisted) << i;
        const auto config = std::ranges::find(devices_, device.mac, &DeviceConfig::mac);
        ASSERT_NE(config, devices_.end());
        EXPECT_EQ(device.ip, FormatIpv4(config->ip));
    }

    AssignPasswords(devices, {});
    UpgradeFleet(devices, Body(20'000), *client_, 4);
    // Nothing went to them; the job fails for them and says why.
    EXPECT_EQ(fleet_->Get().Uploads().Stats().connections, 8u);
    EXPECT_TRUE(FleetDeviceFailed(devices[9]));
    EXPECT_EQ(FleetResultName(devices[9]), "LIST_FULL");
    EXPECT_EQ(FleetUpgradeMessage(devices[9]),
              "Not reached: more devices answered than the list holds (4 kept)");
    EXPECT_EQ(FleetUpgradeSummary(devices),
              "8 upgraded, 0 skipped, 0 failed, 2 not reached (the list was full)");
    const auto report = nlohmann::json::parse(FleetUpgradeReportJson(devices));
    ASSERT_EQ(report.size(), 10u);
    EXPECT_EQ(report[9], (nlohmann::json{{"mac", FleetMacText(devices[9])},
                                         {"ip", devices[9].ip},
                                         {"result", "LIST_FULL"},
                                         {"message", FleetUpgradeMessage(devices[9])},
                                         {"confirmed", false},
                                         {"contacted", false},
                                         {"body_bytes_sent", 0},
                                         {"body_bytes", 20'000},
                                         {"name", nullptr},
                                         {"version", nullptr},
                                         {"time", nullptr},
                                         {"image", nullptr},
                                         {"image_sha256", nullptr},
                                         {"user", nullptr}}));
    EXPECT_THAT(FleetUpgradeReportCsv(devices),
                testing::HasSubstr("," + devices[9].ip + "," + FleetMacText(devices[9]) +
                                   ",,LIST_FULL,Not reached: more devices answered than the "
                                   "list holds (4 kept),N,N,0,20000,,,,\r\n"));
}

TEST_F(FleetPastAFullList, ARoundThatHearsNobodyNewEndsTheSearch) {
    StartFleet(3, 2);
    // Two entries that a broadcast search does not concern fill the list.
    for (std::uint8_t i = 0; i < 2; ++i) {
        DeviceRecord record;
        record.MacAddress = {0x0A, 0, 0, 0, 0, i};
        record.IpAddress = {127, 0, 3, i};
        client_->Table().UpsertDevice(record, false);
    }
    SearchRounds found;
    ASSERT_EQ(SearchInRounds(*client_, 1, kMostSearchRounds, found), DEV_OK);
    EXPECT_EQ(found.rounds, 1);
    EXPECT_THAT(found.devices, testing::IsEmpty());
    ASSERT_EQ(found.unlisted.size(), 3u);
    EXPECT_EQ(found.listCapacity, 2);
}

TEST_F(FleetPastAFullList, ADeviceNamedByMacBeyondTheListIsFoundInALaterRound) {
    StartFleet(6, 2);
    std::vector<FleetDevice> devices;
    const DeviceName last{MacToText(devices_[5].mac), std::nullopt, devices_[5].mac};
    const DeviceName first{MacToText(devices_[0].mac), std::nullopt, devices_[0].mac};
    ASSERT_EQ(FindFleetDevices(*client_, FleetNames{.names = {last, first}, .seconds = 1}, devices),
              DEV_OK);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].mac, devices_[5].mac);
    EXPECT_EQ(devices[1].mac, devices_[0].mac);
    EXPECT_TRUE(devices[0].found && devices[1].found);
}

// Devices named by address, looked up by a client whose 5 s pass in about one.
class FleetLookUp : public testing::Test {
protected:
    void StartFleet(std::vector<DeviceConfig> devices) {
        fleet_ = std::make_unique<RunningSimulator>(test::TestFleet(std::move(devices)));
        ASSERT_TRUE(fleet_->Ok()) << fleet_->Error();
        client_ = std::make_unique<ProtocolClient>(
            test::TestSecret(),
            ClientSettings{.devicePort = fleet_->Port(),
                           .broadcastAddress = test::kLoopbackBroadcast},
            clock_, nullptr);
    }

    std::vector<FleetDevice> Find(std::initializer_list<const char*> texts) {
        FleetNames request;
        for (const char* text : texts)
            request.names.push_back(*ParseDeviceName(text));
        std::vector<FleetDevice> devices;
        EXPECT_EQ(FindFleetDevices(*client_, request, devices), DEV_OK);
        return devices;
    }

    test::ScaledClock clock_{5};
    std::unique_ptr<RunningSimulator> fleet_;
    std::unique_ptr<ProtocolClient> client_;
};

TEST_F(FleetLookUp, AnAddressTwoDevicesAnswerAtIsMarkedSharedAndGetsNothing) {
    auto configs = GenerateDevices(3);
    configs[1].ip = configs[0].ip;
    StartFleet(configs);
    const auto devices = Find({"127.0.0.11", "127.0.0.13"});
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].ip, "127.0.0.11");
    EXPECT_EQ(devices[0].sharers, 2u);
    EXPECT_FALSE(GoesToDevice(devices[0]));
    EXPECT_EQ(FleetResultName(devices[0]), kSharedAddressResultName);
    EXPECT_EQ(devices[1].mac, configs[2].mac);
    EXPECT_TRUE(GoesToDevice(devices[1]));
}

TEST_F(FleetLookUp, ADeviceIsTakenForTheAddressItAnswersFromNotTheOneItsRecordNames) {
    // Lives at .12, says .99.
    auto configs = GenerateDevices(2);
    configs[1].faults.recordIp = Ipv4Bytes{127, 0, 0, 99};
    StartFleet(configs);
    const auto devices = Find({"127.0.0.12", "127.0.0.99"});
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].mac, configs[1].mac);
    EXPECT_EQ(devices[0].ip, "127.0.0.12");
    EXPECT_TRUE(GoesToDevice(devices[0]));
    EXPECT_EQ(devices[1].ip, "127.0.0.99");
    EXPECT_FALSE(devices[1].found);
    EXPECT_FALSE(devices[1].mac);
}

TEST(FleetPasswords, EachDeviceTakesTheMapsThenTheOneForAllElseIsAskedFor) {
    const auto device = [](bool passwordSet, bool found = true, bool skipped = false,
                           std::size_t sharers = 0) {
        FleetDevice d;
        d.mac = MacBytes{2, 0, 0, 0, 0, static_cast<std::uint8_t>(passwordSet)};
        d.passwordSet = passwordSet;
        d.found = found;
        d.skipped = skipped;
        d.sharers = sharers;
        return d;
    };
    const auto fleet = [&] {
        std::vector<FleetDevice> devices;
        devices.push_back(device(false));
        devices.push_back(device(true));
        devices.push_back(device(true, false));
        devices.push_back(device(true, true, true));
        devices.push_back(device(true, true, false, 2));
        devices[4].mac = MacBytes{2, 0, 0, 0, 0, 9};
        return devices;
    };
    PasswordMap map;
    ASSERT_TRUE(map.Add(MacBytes{2, 0, 0, 0, 0, 1}, DevicePassword("mapped")));
    const DevicePassword forAll("for-all");

    auto devices = fleet();
    EXPECT_THAT(AssignPasswords(devices, {}), ElementsAre(1u));
    devices = fleet();
    EXPECT_THAT(AssignPasswords(devices, {.forCommand = true}), ElementsAre(1u, 3u, 4u));
    devices = fleet();
    EXPECT_THAT(AssignPasswords(devices, {.map = &map, .forAll = &forAll}), testing::IsEmpty());
    EXPECT_EQ(devices[0].password.Text(), "");
    EXPECT_EQ(devices[1].password.Text(), "mapped");
    EXPECT_EQ(devices[2].password.Text(), "");  // not found: nothing goes to it
    devices = fleet();
    EXPECT_THAT(AssignPasswords(devices, {.forAll = &forAll, .forCommand = true}),
                testing::IsEmpty());
    EXPECT_EQ(devices[4].password.Text(), "for-all");
    // Unsearched, nothing says who has one: the one for all, else none.
    devices = fleet();
    devices[0].passwordSet = false;
    EXPECT_THAT(AssignPasswords(devices, {.forAll = &forAll, .noSearch = true}),
                testing::IsEmpty());
    EXPECT_EQ(devices[0].password.Text(), "for-all");
}

TEST(FleetReports, CsvNamesEveryDeviceWithItsOutcomeSafeForASpreadsheet) {
    std::vector<FleetDevice> devices(4);
    devices[0].mac = MacBytes{2, 0x51, 0x0D, 0, 0, 1};
    devices[0].ip = "10.0.0.7";
    devices[0].name = "=cmd|x, \"y\"";
    devices[0].version = "2.2.0";
    devices[0].found = true;
    devices[0].result = DEV_OK;
    devices[0].confirmed = true;
    devices[1].ip = "10.0.0.8";
    devices[1].found = true;
    devices[1].skipped = true;
    devices[1].version = "2.3.0";
    devices[2].ip = "10.0.0.9";  // named, not found
    devices[3].ip = "10.0.0.10";
    devices[3].found = true;
    devices[3].result = DEV_STOPPED;
    devices[0].upload = {.stage = UploadStage::kBodySent, .bodyBytesSent = 4096, .bodyBytes = 4096};
    devices[3].upload = {.stage = UploadStage::kMidBody, .bodyBytesSent = 1024, .bodyBytes = 4096};
    for (const std::size_t i : {1u, 2u})
        devices[i].upload.bodyBytes = 4096;
    devices[0].endedAt = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} +
                         std::chrono::hours{14} + std::chrono::minutes{5} + std::chrono::seconds{9};
    const FleetReportContext context{
        .imageName = "=big.hex", .imageSha256 = std::string(64, 'a'), .user = "operator"};
    const std::string image = ",'=big.hex," + std::string(64, 'a') + ",operator\r\n";
    EXPECT_EQ(FleetUpgradeReportCsv(devices, context),
              "Server Name,IP Address,MAC Address,Firmware Version,Result,Message,Confirmed,"
              "Contacted,Body Bytes Sent,Body Bytes,Time,Image,Image SHA-256,User\r\n"
              "\"'=cmd|x, \"\"y\"\"\",10.0.0.7,02-51-0D-00-00-01,2.2.0,DEV_OK,"
              "Firmware upgrade successful!,Y,Y,4096,4096,2026-03-01T14:05:09Z" +
                  image + ",10.0.0.8,,2.3.0,SKIPPED,Skipped: it has firmware 2.3.0,N,N,0,4096," +
                  image + ",10.0.0.9,,,DEV_NO_ANSWER,Device not found or no power!,N,N,0,4096," +
                  image +
                  ",10.0.0.10,,,DEV_STOPPED,Upgrade stopped after 1024 of 4096 bytes: the device "
                  "may hold part of the image.,N,Y,1024,4096," +
                  image);
    // The JSON report tells the same: the device's texts, when, with which
    // image and by whom; null where it is not known.
    const auto json = nlohmann::json::parse(FleetUpgradeReportJson(devices, context));
    ASSERT_EQ(json.size(), 4u);
    EXPECT_EQ(json[0]["name"], "=cmd|x, \"y\"");
    EXPECT_EQ(json[0]["version"], "2.2.0");
    EXPECT_EQ(json[0]["time"], "2026-03-01T14:05:09Z");
    EXPECT_EQ(json[1]["time"], nullptr);
    EXPECT_EQ(json[2]["name"], nullptr);  // not found: nothing known of it
    for (const auto& device : json) {
        EXPECT_EQ(device["image"], "=big.hex");
        EXPECT_EQ(device["image_sha256"], std::string(64, 'a'));
        EXPECT_EQ(device["user"], "operator");
    }
    EXPECT_EQ(nlohmann::json::parse(FleetUpgradeReportJson(devices))[0]["image"], nullptr);
}

}  // namespace
}  // namespace quorvel

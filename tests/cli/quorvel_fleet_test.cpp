// The built quorvel binary against a simulated fleet on loopback.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>

#include "child_process.h"
#include "output_lines.h"
#include "protocol/device_table.h"
#include "protocol/ipv4.h"
#include "quorvel_binary.h"
#include "simulator/running_simulator.h"
#include "support/loopback_broadcast.h"
#include "support/loopback_fleet.h"
#include "support/scratch_dir.h"
#include "support/test_secret.h"

namespace quorvel::test {
namespace {

using testing::HasSubstr;
using testing::IsEmpty;

DeviceConfig MakeDevice(std::string name, std::string position, std::int32_t ports,
                        std::uint8_t number, std::string firmware, std::string password = {}) {
    DeviceConfig device = NumberedDevice(number, std::move(password));
    device.name = std::move(name);
    device.position = std::move(position);
    device.ports = ports;
    device.firmware = std::move(firmware);
    return device;
}

std::vector<DeviceConfig> ThreeDevices() {
    return {MakeDevice("Quorvel-1", "Rack 1", 16, 1, "2.2.0"),
            MakeDevice("Lab Bench", "Shelf 2", 8, 2, "2.1.7", "letmein"),
            MakeDevice("Edge", "Closet", 32, 3, "1.9.4")};
}

nlohmann::json ExpectedJson(const DeviceConfig& device) {
    return {{"name", device.name},
            {"position", device.position},
            {"ports", device.ports},
            {"ip", FormatIpv4(device.ip)},
            {"mac", MacToText(device.mac)},
            {"firmware", device.firmware},
            {"password", !device.password.empty()},
            {"record_ip", FormatIpv4(device.faults.recordIp.value_or(device.ip))}};
}

// The devices of a JSON listing, ordered by MAC so arrival order does not matter.
std::vector<nlohmann::json> ByMac(const std::string& listing) {
    const auto list = nlohmann::json::parse(listing);
    std::vector<nlohmann::json> devices(list.begin(), list.end());
    std::sort(devices.begin(), devices.end(), [](const auto& a, const auto& b) {
        return a["mac"].template get<std::string>() < b["mac"].template get<std::string>();
    });
    return devices;
}

// The cells of a text table line: columns are two or more blanks apart.
std::vector<std::string> Cells(const std::string& line) {
    static const std::regex gap(" {2,}");
    return {std::sregex_token_iterator(line.begin(), line.end(), gap, -1),
            std::sregex_token_iterator()};
}

// The lines of a metrics file that start with prefix, sorted.
std::vector<std::string> MetricsLines(const std::filesystem::path& file, std::string_view prefix) {
    std::ifstream stream(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(stream, line);)
        if (line.starts_with(prefix))
            lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

class QuorvelWithFleet : public testing::Test {
protected:
    void SetUp() override {
        secretFile_ = scratch_.WriteFile("secret", std::string(kTestSecretHex) + "\n");
    }

    void StartFleet(std::vector<DeviceConfig> devices) {
        SimConfig config;
        config.secret = TestSecret();
        config.devices = std::move(devices);
        fleet_.emplace(std::move(config));
        ASSERT_TRUE(fleet_->Ok()) << fleet_->Error();
    }

    std::string Port() const { return std::to_string(fleet_->Port()); }

    // The options that aim quorvel at the fleet and never at the LAN.
    std::vector<std::string> FleetOptions() const {
        return {"--secret-file", secretFile_.string(), "--port",
                Port(),          "--broadcast",        kLoopbackBroadcastText};
    }

    ChildResult Quorvel(const std::vector<std::string>& args) {
        const ChildResult result = RunChild(
            QuorvelBinary(), args,
            {.environment = {{"QUORVEL_SECRET_FILE", (scratch_.Path() / "none").string()}}});
        EXPECT_TRUE(result.exited) << "quorvel did not finish: " << result.err;
        EXPECT_THAT(result.out + result.err, testing::Not(HasSubstr(kTestSecretHex)));
        return result;
    }

    ChildResult Quorvel(std::vector<std::string> command, const std::vector<std::string>& more) {
        command.insert(command.end(), more.begin(), more.end());
        return Quorvel(command);
    }

    ScratchDir scratch_;
    std::filesystem::path secretFile_;
    std::optional<RunningSimulator> fleet_;
};

TEST_F(QuorvelWithFleet, SearchJsonListsEveryDeviceWithEveryField) {
    const auto devices = ThreeDevices();
    StartFleet(devices);

    const ChildResult result = Quorvel({"search", "--json", "--seconds", "1"}, FleetOptions());
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_THAT(result.err, IsEmpty());
    const auto listed = ByMac(result.out);
    ASSERT_EQ(listed.size(), devices.size()) << result.out;
    for (std::size_t i = 0; i < devices.size(); ++i)
        EXPECT_EQ(listed[i], ExpectedJson(devices[i]));
}

TEST_F(QuorvelWithFleet, SearchTextShowsHeadersAndOneRowPerDevice) {
    StartFleet(ThreeDevices());

    const ChildResult result = Quorvel({"search", "--seconds", "1"}, FleetOptions());
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const auto lines = Lines(result.out);
    ASSERT_EQ(lines.size(), 4u) << result.out;
    EXPECT_EQ(Cells(lines[0]),
              (std::vector<std::string>{"Server Name", "Server Position", "Ports", "IP Address",
                                        "MAC Address", "Firmware Version", "Password"}));
    std::vector<std::vector<std::string>> rows;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        rows.push_back(Cells(lines[i]));
        // Every column starts where its header does.
        EXPECT_EQ(lines[i].find("127.0.0."), lines[0].find("IP Address")) << result.out;
        EXPECT_EQ(lines[i].find("02-51-"), lines[0].find("MAC Address")) << result.out;
    }
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a[4] < b[4]; });
    EXPECT_EQ(rows[0], (std::vector<std::string>{"Quorvel-1", "Rack 1", "16", "127.0.0.11",
                                                 "02-51-00-00-00-01", "2.2.0", "N"}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{"Lab Bench", "Shelf 2", "8", "127.0.0.12",
                                                 "02-51-00-00-00-02", "2.1.7", "Y"}));
    EXPECT_EQ(rows[2], (std::vector<std::string>{"Edge", "Closet", "32", "127.0.0.13",
                                                 "02-51-00-00-00-03", "1.9.4", "N"}));
}

TEST_F(QuorvelWithFleet, ConnectListsThatDeviceOnly) {
    const auto devices = ThreeDevices();
    StartFleet(devices);

    const ChildResult json = Quorvel({"connect", "127.0.0.12", "--json"}, FleetOptions());
    ASSERT_EQ(json.exitStatus, 0) << json.err;
    EXPECT_EQ(nlohmann::json::parse(json.out), nlohmann::json::array({ExpectedJson(devices[1])}));

    const ChildResult text = Quorvel({"connect", "127.0.0.13"}, FleetOptions());
    ASSERT_EQ(text.exitStatus, 0) << text.err;
    const auto lines = Lines(text.out);
    ASSERT_EQ(lines.size(), 2u) << text.out;
    EXPECT_EQ(Cells(lines[1]), (std::vector<std::string>{"Edge", "Closet", "32", "127.0.0.13",
                                                         "02-51-00-00-00-03", "1.9.4", "N"}));
}

TEST_F(QuorvelWithFleet, RangesListWhatAnswersThereBesideTheBroadcastEachDeviceOnce) {
    const auto devices = ThreeDevices();
    StartFleet(devices);

    // No broadcast (a search of no seconds sends none): the ranges alone.
    const ChildResult alone = Quorvel(
        {"search", "--json", "--seconds", "0", "--range", "127.0.0.12", "--range", "127.0.0.13/32"},
        FleetOptions());
    ASSERT_EQ(alone.exitStatus, 0) << alone.err;
    EXPECT_EQ(ByMac(alone.out),
              (std::vector<nlohmann::json>{ExpectedJson(devices[1]), ExpectedJson(devices[2])}));
    EXPECT_EQ(alone.err,
              "Asking 2 addresses of 127.0.0.12, 127.0.0.13 by unicast, 250 a second: "
              "about 3 s\n");

    // The broadcast hears all three; the ranges, overlapping, two of them again.
    const ChildResult both = Quorvel({"search", "--json", "--seconds", "1", "--range",
                                      "127.0.0.0/28", "--range", "127.0.0.8/29", "--rate", "1000"},
                                     FleetOptions());
    ASSERT_EQ(both.exitStatus, 0) << both.err;
    EXPECT_EQ(ByMac(both.out),
              (std::vector<nlohmann::json>{ExpectedJson(devices[0]), ExpectedJson(devices[1]),
                                           ExpectedJson(devices[2])}));
    EXPECT_THAT(both.err, HasSubstr("Asking 14 addresses of 127.0.0.0/28, 127.0.0.8/29"));

    // Nobody at the range's addresses.
    const ChildResult none =
        Quorvel({"search", "--seconds", "0", "--range", "127.0.1.0/30"}, FleetOptions());
    EXPECT_EQ(none.exitStatus, 2);
    EXPECT_THAT(none.err, HasSubstr("Quorvel device not found or no power!"));
}

TEST_F(QuorvelWithFleet, RangesThatMakeNoSenseAreRefusedBeforeAnythingIsSent) {
    StartFleet(ThreeDevices());
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--range", "127.0.0.0/33"}, "the prefix length after the / must be a number"},
        {{"--range", "10.20.1.0/22"}, "the network is 10.20.0.0/22"},
        {{"--range", "10.0.0.0/15"}, "a search asks 65536 at most (a /16)"},
        {{"--range", "10.0.0.0/16", "--range", "10.1.0.0/29"},
         "The ranges hold more than 65536 addresses in all"},
        {{"--range", "224.0.0.0/24"}, "multicast"},
        {{"--range", "127.0.0.0/24", "--rate", "0"}, "--rate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> args{"search"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ChildResult result = Quorvel(args, FleetOptions());
        EXPECT_EQ(result.exitStatus, 64);
        EXPECT_THAT(result.err, HasSubstr(c.says));
        EXPECT_THAT(result.out, IsEmpty());
    }
    EXPECT_EQ(fleet_->Get().Stats().datagramsReceived, 0u);
}

TEST_F(QuorvelWithFleet, CsvReadsBackRightInASpreadsheetReader) {
    // A comma, a quote and a Latin-1 letter, as the device sends them.
    auto devices = ThreeDevices();
    devices[1].name = "Hall \"B\", Z\xFCrich";
    StartFleet(devices);

    const ChildResult search = Quorvel({"search", "--csv", "--seconds", "1"}, FleetOptions());
    ASSERT_EQ(search.exitStatus, 0) << search.err;
    const ChildResult connect = Quorvel({"connect", "127.0.0.12", "--csv"}, FleetOptions());
    ASSERT_EQ(connect.exitStatus, 0) << connect.err;

    // Python's csv module reads each listing back into rows, as JSON.
    constexpr const char* kReadBack =
        "import csv, json, sys\n"
        "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
        "    print(json.dumps(list(csv.reader(f))))\n";
    for (const ChildResult* listing : {&search, &connect}) {
        const auto file = scratch_.WriteFile("list.csv", listing->out);
        const ChildResult read = RunChild("/usr/bin/env", {"python3", "-c", kReadBack, file});
        ASSERT_EQ(read.exitStatus, 0) << read.err;
        auto rows = nlohmann::json::parse(read.out);
        ASSERT_GE(rows.size(), 2u) << listing->out;
        EXPECT_EQ(rows[0], nlohmann::json({"Server Name", "Server Position", "Ports", "IP Address",
                                           "MAC Address", "Firmware Version", "Password"}));
        const auto hall = std::find_if(rows.begin(), rows.end(),
                                       [](const auto& row) { return row[3] == "127.0.0.12"; });
        ASSERT_NE(hall, rows.end()) << listing->out;
        EXPECT_EQ(*hall, nlohmann::json({"Hall \"B\", Z\xC3\xBCrich", "Shelf 2", "8", "127.0.0.12",
                                         "02-51-00-00-00-02", "2.1.7", "Y"}));
    }
    EXPECT_EQ(
        nlohmann::json::parse(RunChild("/usr/bin/env", {"python3", "-c", kReadBack,
                                                        scratch_.WriteFile("all.csv", search.out)})
                                  .out)
            .size(),
        4u);
}

TEST_F(QuorvelWithFleet, AnAddressTwoDevicesAnswerAtIsWarnedOfOnStderr) {
    // The third device is misconfigured: it holds the second's address too.
    auto devices = ThreeDevices();
    devices[2].ip = devices[1].ip;
    StartFleet(devices);
    const std::string one = "127.0.0.12 is answered by 2 devices: ";
    // In the order the list holds them, which is the order they answered.
    const auto warning = testing::AnyOf(one + "02-51-00-00-00-02, 02-51-00-00-00-03\n",
                                        one + "02-51-00-00-00-03, 02-51-00-00-00-02\n");

    const ChildResult json = Quorvel({"search", "--json", "--seconds", "1"}, FleetOptions());
    ASSERT_EQ(json.exitStatus, 0) << json.err;
    EXPECT_THAT(json.err, warning);
    const auto listed = ByMac(json.out);
    ASSERT_EQ(listed.size(), 3u) << json.out;
    EXPECT_EQ(listed[2]["ip"], "127.0.0.12");

    const ChildResult text = Quorvel({"search", "--seconds", "1"}, FleetOptions());
    ASSERT_EQ(text.exitStatus, 0) << text.err;
    EXPECT_THAT(text.err, warning);
    EXPECT_EQ(Lines(text.out).size(), 4u) << text.out;

    // Asked by address, both are heard and listed, with the same warning.
    const ChildResult shared = Quorvel({"connect", "127.0.0.12", "--json"}, FleetOptions());
    ASSERT_EQ(shared.exitStatus, 0) << shared.err;
    EXPECT_THAT(shared.err, warning);
    EXPECT_EQ(ByMac(shared.out), (std::vector{ExpectedJson(devices[1]), ExpectedJson(devices[2])}));

    // One device per address: not a word.
    const ChildResult single = Quorvel({"connect", "127.0.0.11", "--csv"}, FleetOptions());
    ASSERT_EQ(single.exitStatus, 0) << single.err;
    EXPECT_THAT(single.err, IsEmpty());
}

TEST_F(QuorvelWithFleet, ADeviceWhoseRecordNamesAnotherAddressIsListedWhereItAnswers) {
    auto devices = ThreeDevices();
    devices[2].faults.recordIp = Ipv4Bytes{127, 0, 0, 99};
    StartFleet(devices);
    const std::string warning =
        "Warning: 02-51-00-00-00-03 answers from 127.0.0.13, but its record gives 127.0.0.99; "
        "it is reached at 127.0.0.13\n";
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"search", "--json", "--seconds", "1"},
          std::vector<std::string>{"connect", "127.0.0.13", "--json"}}) {
        const ChildResult result = Quorvel(command, FleetOptions());
        ASSERT_EQ(result.exitStatus, 0) << command[0] << ": " << result.err;
        EXPECT_EQ(result.err, warning) << command[0];
        const auto listed = ByMac(result.out);
        ASSERT_FALSE(listed.empty()) << command[0];
        EXPECT_EQ(listed.back(), ExpectedJson(devices[2])) << command[0];
        EXPECT_EQ(listed.back()["ip"], "127.0.0.13") << command[0];
    }
    // The address the record names holds nobody.
    const ChildResult none = Quorvel({"connect", "127.0.0.99"}, FleetOptions());
    EXPECT_EQ(none.exitStatus, 2) << none.err;
}

TEST_F(QuorvelWithFleet, MoreDevicesThanTheListHoldsAreListedFromASecondSearch) {
    SimConfig config;
    config.secret = TestSecret();
    config.devices = GenerateDevices(1100);
    // Spread, so that the receive queue holds them whatever the host's limits.
    config.replyDelayMs = 500;
    fleet_.emplace(std::move(config));
    ASSERT_TRUE(fleet_->Ok()) << fleet_->Error();

    const ChildResult all = Quorvel({"search", "--json", "--seconds", "2"}, FleetOptions());
    ASSERT_EQ(all.exitStatus, 0) << all.err;
    EXPECT_EQ(all.err,
              "More devices answered than the list holds (1024 kept, 76 more): searching again "
              "without the devices found\n");
    std::set<std::string> macs;
    for (const auto& device : nlohmann::json::parse(all.out))
        macs.insert(device["mac"].get<std::string>());
    EXPECT_EQ(macs.size(), 1100u);

    // One search only: the rest are left out, counted, and the list is no success.
    const ChildResult cut =
        Quorvel({"search", "--json", "--seconds", "2", "--rounds", "1"}, FleetOptions());
    EXPECT_EQ(cut.exitStatus, 9) << cut.err;
    EXPECT_EQ(cut.err, "More devices answered than the list holds: 1024 kept, 76 more answered\n");
    EXPECT_EQ(nlohmann::json::parse(cut.out).size(), 1024u);
}

TEST_F(QuorvelWithFleet, SilentFleetExits2WithTheMessage) {
    auto devices = ThreeDevices();
    for (auto& device : devices)
        device.faults.silent = true;
    StartFleet(devices);

    for (const auto& command : {std::vector<std::string>{"search", "--seconds", "1", "--json"},
                                std::vector<std::string>{"search", "--seconds=1"}}) {
        const ChildResult search = Quorvel(command, FleetOptions());
        EXPECT_EQ(search.exitStatus, 2);
        EXPECT_EQ(search.err, "Quorvel device not found or no power!\n");
        EXPECT_THAT(search.out, IsEmpty());
    }

    const ChildResult connect = Quorvel({"connect", "127.0.0.11", "--json"}, FleetOptions());
    EXPECT_EQ(connect.exitStatus, 2);
    EXPECT_EQ(connect.err, "Device not found or no power!\n");
    EXPECT_THAT(connect.out, IsEmpty());
}

TEST_F(QuorvelWithFleet, GlobalOptionsWorkBeforeAndAfterTheCommandName) {
    StartFleet(ThreeDevices());
    const std::string secret = "--secret-file=" + secretFile_.string();
    const std::string port = "--port=" + Port();
    const std::string broadcast = std::string("--broadcast=") + kLoopbackBroadcastText;

    const std::vector<std::vector<std::string>> commandLines = {
        {secret, port, broadcast, "search", "--json", "--seconds", "1"},
        {"search", "--json", "--seconds", "1", secret, port, broadcast},
        {port, "search", "--seconds", "1", broadcast, "--json", secret},
    };
    for (const auto& args : commandLines) {
        const ChildResult result = Quorvel(args);
        ASSERT_EQ(result.exitStatus, 0) << testing::PrintToString(args) << "\n" << result.err;
        EXPECT_EQ(ByMac(result.out).size(), 3u);
    }
}

TEST_F(QuorvelWithFleet, HostileDeviceTextsComeOutSafely) {
    // Bytes a device may send: Latin-1 letters, an escape sequence that would
    // clear the screen, C1 controls and DEL.
    StartFleet(
        {MakeDevice("Caf\xE9 \x1B[2J\x9B"
                    "1m",
                    "Salle \xE0 c\xF4t\xE9\x7F", 4, 1,
                    "2.\x85"
                    "0")});

    const ChildResult text = Quorvel({"search", "--seconds", "1"}, FleetOptions());
    ASSERT_EQ(text.exitStatus, 0) << text.err;
    const auto lines = Lines(text.out);
    ASSERT_EQ(lines.size(), 2u) << text.out;
    EXPECT_EQ(Cells(lines[1]),
              (std::vector<std::string>{"Caf\xC3\xA9 ?[2J?1m", "Salle \xC3\xA0 c\xC3\xB4t\xC3\xA9?",
                                        "4", "127.0.0.11", "02-51-00-00-00-01", "2.?0", "N"}));

    const ChildResult json = Quorvel({"search", "--seconds", "1", "--json"}, FleetOptions());
    ASSERT_EQ(json.exitStatus, 0) << json.err;
    EXPECT_EQ(json.out.find('\x1B'), std::string::npos) << json.out;
    EXPECT_EQ(json.out.find("\xC2\x9B"), std::string::npos) << json.out;
    const auto device = nlohmann::json::parse(json.out).at(0);
    EXPECT_EQ(device["name"],
              "Caf\xC3\xA9 \x1B[2J\xC2\x9B"
              "1m");
    EXPECT_EQ(device["position"], "Salle \xC3\xA0 c\xC3\xB4t\xC3\xA9\x7F");
    EXPECT_EQ(device["firmware"],
              "2.\xC2\x85"
              "0");
}

TEST_F(QuorvelWithFleet, SecretReadableByOthersWarnsAndGoesOn) {
    StartFleet(ThreeDevices());
    const auto shared = scratch_.WriteFile("shared-secret", kTestSecretHex, 0644);

    const ChildResult result =
        Quorvel({"search", "--json", "--seconds", "1", "--secret-file", shared.string(), "--port",
                 Port(), "--broadcast", kLoopbackBroadcastText});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_THAT(result.err, HasSubstr(shared.string()));
    EXPECT_EQ(ByMac(result.out).size(), 3u);
}

TEST_F(QuorvelWithFleet, SearchWritesItsMetricsForTheTextfileCollectorBesidesTheList) {
    const auto devices = ThreeDevices();
    StartFleet(devices);
    // Replaced whole, and readable by the collector's user.
    const auto file = scratch_.WriteFile("quorvel.prom", "stale 1\n", 0600);

    const ChildResult result = Quorvel(
        {"search", "--json", "--seconds", "1", "--prometheus", file.string()}, FleetOptions());
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(ByMac(result.out).size(), devices.size());

    std::vector<std::string> expected;
    for (const DeviceConfig& device : devices)
        expected.push_back("quorvel_device_info{mac=\"" + MacToText(device.mac) + "\",name=\"" +
                           device.name + "\",position=\"" + device.position + "\",ip=\"" +
                           FormatIpv4(device.ip) + "\",firmware_version=\"" + device.firmware +
                           "\"} 1");
    EXPECT_EQ(MetricsLines(file, "quorvel_device_info"), expected);
    EXPECT_EQ(MetricsLines(file, "quorvel_devices"),
              (std::vector<std::string>{"quorvel_devices{state=\"down\"} 0",
                                        "quorvel_devices{state=\"up\"} 3"}));
    EXPECT_EQ(MetricsLines(file, "quorvel_last_search_success"),
              std::vector<std::string>{"quorvel_last_search_success 1"});
    EXPECT_THAT(MetricsLines(file, "stale"), IsEmpty());
    EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0644));
    // Nothing left beside it but the secret.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch_.Path()),
                            std::filesystem::directory_iterator()),
              2);
}

TEST_F(QuorvelWithFleet, SearchMetricsOfASilentFleetSayNoDeviceIsUp) {
    auto devices = ThreeDevices();
    for (auto& device : devices)
        device.faults.silent = true;
    StartFleet(devices);
    const auto file = scratch_.Path() / "quorvel.prom";

    const ChildResult result =
        Quorvel({"search", "--seconds", "1", "--prometheus", file.string()}, FleetOptions());
    EXPECT_EQ(result.exitStatus, 2) << result.err;
    EXPECT_THAT(MetricsLines(file, "quorvel_device_"), IsEmpty());
    EXPECT_EQ(MetricsLines(file, "quorvel_devices"),
              (std::vector<std::string>{"quorvel_devices{state=\"down\"} 0",
                                        "quorvel_devices{state=\"up\"} 0"}));
    EXPECT_EQ(MetricsLines(file, "quorvel_last_search_success"),
              std::vector<std::string>{"quorvel_last_search_success 1"});
}

TEST_F(QuorvelWithFleet, MetricsThatCannotBeWrittenSayWhyAndExit73) {
    StartFleet(ThreeDevices());
    const struct {
        std::filesystem::path file;
        std::string why;
    } cases[] = {
        {scratch_.Path() / "missing" / "quorvel.prom", "No such file or directory"},
        {scratch_.Path(), "is not a regular file"},
    };
    for (const auto& c : cases) {
        const ChildResult result =
            Quorvel({"search", "--json", "--seconds", "1", "--prometheus", c.file.string()},
                    FleetOptions());
        EXPECT_EQ(result.exitStatus, 73) << result.err;
        EXPECT_THAT(result.err, HasSubstr("Cannot write the metrics to " + c.file.string() + ": "));
        EXPECT_THAT(result.err, HasSubstr(c.why));
        // The list is still given.
        EXPECT_EQ(ByMac(result.out).size(), 3u);
    }
}

// quorvel run by bash, so that a shell can set up its standard output.
ChildResult QuorvelInShell(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> shellArgs{"-c", script, QuorvelBinary()};
    shellArgs.insert(shellArgs.end(), args.begin(), args.end());
    return RunChild("/bin/bash", shellArgs);
}

TEST_F(QuorvelWithFleet, OutputThatCannotBeWrittenSaysWhyAndExits74) {
    StartFleet(ThreeDevices());
    const struct {
        const char* script;
        std::vector<std::string> command;
        std::string err;
    } cases[] = {
        // Closed, the sockets must not take its number: the list never
        // goes to a device, and the reason is not theirs.
        {R"(exec "$0" "$@" >&-)",
         {"search", "--seconds", "1"},
         "Cannot write the output: standard output is closed\n"},
        {R"(exec "$0" "$@" >&-)",
         {"connect", "127.0.0.11", "--json"},
         "Cannot write the output: standard output is closed\n"},
        {R"(exec "$0" "$@" 1</dev/null)",
         {"search", "--seconds", "1", "--csv"},
         "Cannot write the output: Bad file descriptor\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.command;
        const auto options = FleetOptions();
        args.insert(args.end(), options.begin(), options.end());
        const ChildResult result = QuorvelInShell(c.script, args);
        EXPECT_EQ(result.exitStatus, 74) << c.script << " " << c.command[0];
        EXPECT_EQ(result.err, c.err);
    }
}

TEST_F(QuorvelWithFleet, AReaderThatGoesAwayEndsTheListingWith74) {
    // Far more output than a pipe holds (and no more devices than the list
    // holds): the reader is gone before the end.
    StartFleet(GenerateDevices(1000));
    const auto options = FleetOptions();
    std::vector<std::string> args{"search", "--seconds", "1", "--json"};
    args.insert(args.end(), options.begin(), options.end());
    // SIGPIPE as a shell would leave it, whatever this process was given.
    const ChildResult result = QuorvelInShell(
        R"(env --default-signal=PIPE "$0" "$@" | head -c1 >/dev/null; exit "${PIPESTATUS[0]}")",
        args);
    EXPECT_EQ(result.exitStatus, 74) << "141: killed by SIGPIPE";
    EXPECT_EQ(result.err, "Cannot write the output: Broken pipe\n");
}

}  // namespace
}  // namespace quorvel::test

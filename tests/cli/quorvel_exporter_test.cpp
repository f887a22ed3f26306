// The built quorvel exporter against a simulated fleet on loopback, read
// over HTTP as Prometheus reads it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <utility>

#include "child_process.h"
#include "protocol/device_table.h"
#include "protocol/ipv4.h"
#include "quorvel_binary.h"
#include "simulator/running_simulator.h"
#include "support/eventually.h"
#include "support/loopback_broadcast.h"
#include "support/loopback_fleet.h"
#include "support/scratch_dir.h"
#include "support/test_secret.h"

namespace quorvel::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::HasSubstr;
using testing::IsEmpty;

DeviceConfig SimulatedDevice(std::uint8_t number, std::string name, std::string firmware) {
    DeviceConfig device = NumberedDevice(number);
    device.name = std::move(name);
    device.firmware = std::move(firmware);
    return device;
}

std::vector<DeviceConfig> ExportedFleet() {
    return {SimulatedDevice(1, "Dispatch", "2.2.0"), SimulatedDevice(2, "Lab \"B\"", "2.1.7"),
            SimulatedDevice(3, "Edge", "1.9.4")};
}

std::string ExpectedInfo(const DeviceConfig& device) {
    std::string name = std::regex_replace(device.name, std::regex("\""), "\\\"");
    return "quorvel_device_info{mac=\"" + MacToText(device.mac) + "\",name=\"" + name +
           "\",position=\"" + device.position + "\",ip=\"" + FormatIpv4(device.ip) +
           "\",firmware_version=\"" + device.firmware + "\"} 1";
}

std::string ExpectedUp(const DeviceConfig& device, bool up) {
    return "quorvel_device_up{mac=\"" + MacToText(device.mac) + "\"} " + (up ? "1" : "0");
}

// The lines of a metrics text that start with prefix, sorted.
std::vector<std::string> SortedLines(const std::string& text, std::string_view prefix) {
    std::istringstream stream(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(stream, line);)
        if (line.starts_with(prefix))
            lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

class QuorvelExporter : public testing::Test {
protected:
    void SetUp() override {
        secretFile_ = scratch_.WriteFile("secret", std::string(kTestSecretHex) + "\n");
    }

    void StartFleet(std::vector<DeviceConfig> devices, std::uint16_t port = 0) {
        SimConfig config;
        config.secret = TestSecret();
        config.devices = std::move(devices);
        fleet_.reset();
        fleet_.emplace(std::move(config), port);
        ASSERT_TRUE(fleet_->Ok()) << fleet_->Error();
    }

    std::vector<std::string> Arguments(std::vector<std::string> exporterOptions) const {
        std::vector<std::string> args{
            "--secret-file", secretFile_.string(),   "--port",  std::to_string(fleet_->Port()),
            "--broadcast",   kLoopbackBroadcastText, "exporter"};
        args.insert(args.end(), exporterOptions.begin(), exporterOptions.end());
        return args;
    }

    // Runs the exporter, by default with a search of a second every second,
    // and waits until it listens; false when it never said where.
    bool StartExporter(std::vector<std::string> options = {}) {
        for (const auto& [option, value] : {std::pair{"--interval", "1"}, {"--seconds", "1"}})
            if (std::find(options.begin(), options.end(), option) == options.end())
                options.insert(options.end(), {option, value});
        options.insert(options.end(), {"--listen", "127.0.0.1:0"});
        exporter_.emplace(QuorvelBinary(), Arguments(options));
        static const std::regex serving(
            "Serving metrics at http://127\\.0\\.0\\.1:(\\d+)/metrics\n");
        std::smatch match;
        const bool listening = Eventually(
            [&] {
                exporter_->ReadLine(milliseconds(20));
                return std::regex_search(exporter_->Err(), match, serving);
            },
            seconds(20));
        if (listening) {
            httpPort_ = std::stoi(match[1]);
            http_.emplace("127.0.0.1", httpPort_);
        }
        return listening;
    }

    // The metrics once a search has shown what ready wants.
    std::string MetricsOnceThey(const std::function<bool(const std::string&)>& ready) {
        std::string text;
        Eventually(
            [&] {
                const auto response = http_->Get("/metrics");
                text = response ? response->body : std::string();
                return ready(text);
            },
            seconds(30));
        return text;
    }

    ScratchDir scratch_;
    std::filesystem::path secretFile_;
    std::optional<RunningSimulator> fleet_;
    std::optional<ChildProcess> exporter_;
    int httpPort_ = 0;
    std::optional<httplib::Client> http_;
};

TEST_F(QuorvelExporter, ServesTheDevicesAtMetricsAndAPageThatLinksToIt) {
    const auto devices = ExportedFleet();
    StartFleet(devices);
    ASSERT_TRUE(StartExporter()) << exporter_->Err();

    const auto page = http_->Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_THAT(page->body, HasSubstr("<a href=\"/metrics\">"));

    const std::string text = MetricsOnceThey([](const std::string& metrics) {
        return !SortedLines(metrics, "quorvel_last_search_success 1").empty();
    });
    std::vector<std::string> info;
    std::vector<std::string> up;
    for (const DeviceConfig& device : devices) {
        info.push_back(ExpectedInfo(device));
        up.push_back(ExpectedUp(device, true));
    }
    EXPECT_EQ(SortedLines(text, "quorvel_device_info"), info) << text;
    EXPECT_EQ(SortedLines(text, "quorvel_device_up"), up);
    EXPECT_EQ(SortedLines(text, "quorvel_search_errors_total"),
              std::vector<std::string>{"quorvel_search_errors_total 0"});

    const auto metrics = http_->Get("/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->get_header_value("Content-Type"),
              "text/plain; version=0.0.4; charset=utf-8");
    // However a client asks, the text is sent as it is, never compressed.
    http_->set_decompress(false);
    const auto compressible = http_->Get("/metrics", {{"Accept-Encoding", "br, gzip, deflate"}});
    ASSERT_TRUE(compressible);
    EXPECT_FALSE(compressible->has_header("Content-Encoding"));
    EXPECT_EQ(SortedLines(compressible->body, "quorvel_device_info"), info);
    const auto head = http_->Head("/metrics");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_THAT(head->body, IsEmpty());
}

TEST_F(QuorvelExporter, OnlyGetAndHeadOfItsTwoPagesAreServed) {
    StartFleet(ExportedFleet());
    ASSERT_TRUE(StartExporter()) << exporter_->Err();

    const auto post = http_->Post("/metrics", "x", "text/plain");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 405);
    EXPECT_EQ(post->get_header_value("Allow"), "GET, HEAD");
    const auto remove = http_->Delete("/");
    ASSERT_TRUE(remove);
    EXPECT_EQ(remove->status, 405);
    for (const char* path : {"/metrics/", "/favicon.ico", "/../metrics", "/metricsx"}) {
        const auto other = http_->Get(path);
        ASSERT_TRUE(other) << path;
        EXPECT_EQ(other->status, 404) << path;
    }
}

TEST_F(QuorvelExporter, ALaterSearchShowsAChangedVersionAndADeviceGone) {
    auto devices = ExportedFleet();
    StartFleet(devices);
    ASSERT_TRUE(StartExporter()) << exporter_->Err();
    MetricsOnceThey([&](const std::string& metrics) {
        return SortedLines(metrics, "quorvel_device_info").size() == devices.size();
    });

    // The fleet again on the same port: one device upgraded, one gone.
    devices[1].firmware = "2.2.0";
    const DeviceConfig gone = devices[2];
    devices.pop_back();
    const std::uint16_t port = fleet_->Port();
    StartFleet(devices, port);

    const std::string text = MetricsOnceThey([&](const std::string& metrics) {
        const auto upgraded =
            SortedLines(metrics, "quorvel_device_info{mac=\"" + MacToText(devices[1].mac));
        return upgraded.size() == 1 &&
               upgraded[0].find("firmware_version=\"2.2.0\"") != std::string::npos &&
               !SortedLines(metrics, ExpectedUp(gone, false)).empty();
    });
    EXPECT_EQ(SortedLines(text, "quorvel_device_info"),
              (std::vector<std::string>{ExpectedInfo(devices[0]), ExpectedInfo(devices[1]),
                                        ExpectedInfo(gone)}))
        << text;
    EXPECT_EQ(SortedLines(text, "quorvel_device_up"),
              (std::vector<std::string>{ExpectedUp(devices[0], true), ExpectedUp(devices[1], true),
                                        ExpectedUp(gone, false)}));
}

TEST_F(QuorvelExporter, RangesAreSearchedAtEverySearchAndSaidOnce) {
    const auto devices = ExportedFleet();
    StartFleet(devices);
    // No broadcast (a search of no seconds sends none): the ranges alone.
    ASSERT_TRUE(StartExporter(
        {"--seconds", "0", "--range", "127.0.0.12", "--range", "127.0.0.13/32", "--rate", "1000"}))
        << exporter_->Err();

    const std::string first = MetricsOnceThey([](const std::string& metrics) {
        return !SortedLines(metrics, "quorvel_last_search_success 1").empty();
    });
    EXPECT_EQ(SortedLines(first, "quorvel_device_info"),
              (std::vector<std::string>{ExpectedInfo(devices[1]), ExpectedInfo(devices[2])}))
        << first;
    const auto ended = SortedLines(first, "quorvel_last_search_timestamp_seconds");
    MetricsOnceThey([&](const std::string& metrics) {
        return SortedLines(metrics, "quorvel_last_search_timestamp_seconds") != ended;
    });
    exporter_->ReadLine(milliseconds(20));
    // After the line that says where it serves, that line alone.
    const std::string told = exporter_->Err().substr(exporter_->Err().find('\n') + 1);
    EXPECT_THAT(told, testing::StartsWith("Asking 2 addresses of 127.0.0.12, 127.0.0.13 by "
                                          "unicast, 1000 a second"));
    EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
}

TEST_F(QuorvelExporter, SigintAndSigtermEndItWith0) {
    StartFleet(ExportedFleet());
    for (const int signal : {SIGTERM, SIGINT}) {
        // In a search or waiting for the next one a minute away: either ends.
        ASSERT_TRUE(StartExporter({"--interval", "60"})) << exporter_->Err();
        ASSERT_TRUE(Eventually([&] { return exporter_->Catches(signal); }));
        exporter_->Signal(signal);
        EXPECT_EQ(exporter_->Wait(), 0) << strsignal(signal) << exporter_->Err();
        EXPECT_THAT(exporter_->Out(), IsEmpty());
    }
}

TEST_F(QuorvelExporter, WhatItCannotServeAtOrSearchIsRefused) {
    StartFleet(ExportedFleet());
    const struct {
        std::string listen;
        int status;
        std::string err;
        std::vector<std::string> more{};
    } cases[] = {
        {"10900", 64, "--listen: give an IPv4 address and a port from 0 to 65535"},
        {"localhost:10900", 64, "--listen: give an IPv4 address and a port"},
        {"127.0.0.1:65536", 64, "--listen: give an IPv4 address and a port"},
        {"127.1:10900", 64, "--listen: give an IPv4 address and a port"},
        {"127.0.0.1:", 64, "--listen: give an IPv4 address and a port"},
        // A search that asks nobody would have every device vanish.
        {"127.0.0.1:0", 64, "--seconds 0 asks no device without --range", {"--seconds", "0"}},
        // TEST-NET-1 is on no interface of this host.
        {"192.0.2.1:10900", 70,
         "Cannot listen at 192.0.2.1:10900: Cannot assign requested address"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> options{"--listen", c.listen};
        options.insert(options.end(), c.more.begin(), c.more.end());
        const ChildResult result = RunChild(QuorvelBinary(), Arguments(options));
        EXPECT_EQ(result.exitStatus, c.status) << c.listen << ": " << result.err;
        EXPECT_THAT(result.err, HasSubstr(c.err));
    }

    // A port another exporter serves at is not shared with it.
    ASSERT_TRUE(StartExporter()) << exporter_->Err();
    const std::string taken = "127.0.0.1:" + std::to_string(httpPort_);
    const ChildResult second = RunChild(QuorvelBinary(), Arguments({"--listen", taken}));
    EXPECT_EQ(second.exitStatus, 70) << second.err;
    EXPECT_EQ(second.err, "Cannot listen at " + taken + ": Address already in use\n");
}

}  // namespace
}  // namespace quorvel::test

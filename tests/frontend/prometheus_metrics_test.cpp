#include "frontend/prometheus_metrics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/child_process.h"
#include "support/device_rows.h"

namespace quorvel::test {
namespace {

using std::chrono::seconds;

// 2026-12-18 06:00:00 UTC and a half.
const WallTime kSearchEnd = WallTime(std::chrono::milliseconds(1797573600500));

WatchedDevice Watched(DeviceSnapshot device, int misses = 0) {
    WatchedDevice watched;
    watched.device = std::move(device);
    watched.firstSeen = kSearchEnd - seconds(600);
    watched.lastSeen = kSearchEnd - seconds(60) * misses;
    watched.misses = misses;
    watched.vanished = misses >= kVanishAfterMisses;
    return watched;
}

WatchedFleet TwoDevices() {
    WatchedFleet fleet;
    fleet.devices.push_back(
        Watched(DeviceRow("Alpha", "Rack 1", "16", "10.0.0.11", 0x0C, "2.2.0", "N")));
    fleet.devices.push_back(
        Watched(DeviceRow("Beta", "", "4", "10.0.0.12", 0x0D, "2.1.9", "Y"), 3));
    fleet.search.done = true;
    fleet.search.endedAt = kSearchEnd;
    fleet.search.duration = std::chrono::milliseconds(7250);
    fleet.search.errors = 2;
    return fleet;
}

// The lines of text that start with prefix, each with its line end.
std::string LinesStartingWith(const std::string& text, std::string_view prefix) {
    std::string lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string_view line(text.data() + start, end - start + 1);
        if (line.starts_with(prefix))
            lines += line;
        start = end + 1;
    }
    return lines;
}

// promtool's verdict on the text: its complaints, or empty when it takes it.
// Nothing when promtool is not installed.
std::optional<std::string> PromtoolComplaints(const std::string& text) {
    const char* promtool = "/usr/bin/promtool";
    if (!std::filesystem::exists(promtool))
        return std::nullopt;
    ChildSetup setup;
    setup.input = text;
    ChildProcess child(promtool, {"check", "metrics"}, setup);
    const std::optional<int> status = child.Wait();
    if (status == 0)
        return std::string();
    return "exit " + (status ? std::to_string(*status) : std::string("?")) + ": " + child.Out() +
           child.Err();
}

TEST(PrometheusMetrics, EachDeviceBySeriesKeyedByMac) {
    const std::string text = FormatPrometheusMetrics(TwoDevices());
    EXPECT_EQ(LinesStartingWith(text, "quorvel_device_"),
              "quorvel_device_info{mac=\"02-51-00-00-00-0C\",name=\"Alpha\",position=\"Rack 1\","
              "ip=\"10.0.0.11\",firmware_version=\"2.2.0\"} 1\n"
              "quorvel_device_info{mac=\"02-51-00-00-00-0D\",name=\"Beta\",position=\"\","
              "ip=\"10.0.0.12\",firmware_version=\"2.1.9\"} 1\n"
              "quorvel_device_up{mac=\"02-51-00-00-00-0C\"} 1\n"
              "quorvel_device_up{mac=\"02-51-00-00-00-0D\"} 0\n"
              "quorvel_device_last_seen_timestamp_seconds{mac=\"02-51-00-00-00-0C\"} "
              "1797573600.5\n"
              "quorvel_device_last_seen_timestamp_seconds{mac=\"02-51-00-00-00-0D\"} "
              "1797573420.5\n"
              "quorvel_device_ports{mac=\"02-51-00-00-00-0C\"} 16\n"
              "quorvel_device_ports{mac=\"02-51-00-00-00-0D\"} 4\n");
}

TEST(PrometheusMetrics, HowTheSearchesWent) {
    struct Case {
        const char* name;
        DevResult result;
        bool listFull;
        const char* expected;
    };
    const Case cases[] = {
        {"ok", DEV_OK, false,
         "quorvel_search_errors_total 2\n"
         "quorvel_last_search_success 1\n"
         "quorvel_last_search_timestamp_seconds 1797573600.5\n"
         "quorvel_last_search_duration_seconds 7.25\n"
         "quorvel_list_full 0\n"
         "quorvel_unlisted_devices 0\n"
         "quorvel_devices{state=\"up\"} 1\n"
         "quorvel_devices{state=\"down\"} 1\n"},
        {"full list", DEV_OK, true,
         "quorvel_search_errors_total 2\n"
         "quorvel_last_search_success 1\n"
         "quorvel_last_search_timestamp_seconds 1797573600.5\n"
         "quorvel_last_search_duration_seconds 7.25\n"
         "quorvel_list_full 1\n"
         "quorvel_unlisted_devices 76\n"
         "quorvel_devices{state=\"up\"} 1\n"
         "quorvel_devices{state=\"down\"} 1\n"},
        {"failed", DEV_SOCKET_ERROR, false,
         "quorvel_search_errors_total 2\n"
         "quorvel_last_search_success 0\n"
         "quorvel_last_search_timestamp_seconds 1797573600.5\n"
         "quorvel_last_search_duration_seconds 7.25\n"
         "quorvel_list_full 0\n"
         "quorvel_unlisted_devices 0\n"
         "quorvel_devices{state=\"up\"} 1\n"
         "quorvel_devices{state=\"down\"} 1\n"},
    };
    for (const Case& c : cases) {
        WatchedFleet fleet = TwoDevices();
        fleet.search.result = c.result;
        fleet.search.listFull = c.listFull;
        fleet.search.unlisted = c.listFull ? 76 : 0;
        const std::string text = FormatPrometheusMetrics(fleet);
        std::string samples;
        for (const char* prefix : {"quorvel_search_", "quorvel_last_", "quorvel_list_",
                                   "quorvel_unlisted_", "quorvel_devices"})
            samples += LinesStartingWith(text, prefix);
        EXPECT_EQ(samples, c.expected) << c.name;
    }
}

TEST(PrometheusMetrics, BeforeTheFirstSearchEndsOnlyTheErrorsAreKnown) {
    WatchedFleet fleet;
    fleet.search.errors = 1;
    const std::string text = FormatPrometheusMetrics(fleet, {.interval = seconds(60)});
    EXPECT_EQ(LinesStartingWith(text, "quorvel_"),
              "quorvel_search_errors_total 1\nquorvel_search_interval_seconds 60\n");
    EXPECT_EQ(PromtoolComplaints(text).value_or(""), "");
}

TEST(PrometheusMetrics, HelpSaysWhereTheValuesComeFrom) {
    const std::string background = FormatPrometheusMetrics(TwoDevices(), {.interval = seconds(60)});
    EXPECT_NE(LinesStartingWith(background, "# HELP quorvel_device_up ")
                  .find("from a search in the background every 60 s"),
              std::string::npos)
        << background;
    EXPECT_EQ(LinesStartingWith(background, "quorvel_search_interval_seconds"),
              "quorvel_search_interval_seconds 60\n");

    const std::string once = FormatPrometheusMetrics(TwoDevices());
    EXPECT_NE(LinesStartingWith(once, "# HELP quorvel_device_up ").find("from the one search"),
              std::string::npos)
        << once;
    EXPECT_EQ(LinesStartingWith(once, "quorvel_search_interval_seconds"), "");
}

TEST(PrometheusMetrics, HostileTextsStayInsideTheirLabel) {
    struct Case {
        std::string name;
        std::string label;
    };
    const Case cases[] = {
        {"a\"} 0\nquorvel_device_up{mac=\"x\"} 1", "a\\\"} 0?quorvel_device_up{mac=\\\"x\\\"} 1"},
        {"back\\slash\\", "back\\\\slash\\\\"},
        {"line\r\nbreak", "line??break"},
        {kHostileName, "Caf\xC3\xA9 ?[2J?1m L\xC3\xB6"},
        {std::string("nul\0inside", 10), "nul?inside"},
        {"\xFF\xFE# HELP", "\xC3\xBF\xC3\xBE# HELP"},
    };
    for (const Case& c : cases) {
        WatchedFleet fleet = TwoDevices();
        fleet.devices[0].device.name = c.name;
        fleet.devices[0].device.position = c.name;
        fleet.devices[0].device.version = c.name;
        const std::string text = FormatPrometheusMetrics(fleet);
        const std::string info = LinesStartingWith(text, "quorvel_device_info{");
        EXPECT_EQ(info.substr(0, info.find('\n') + 1),
                  "quorvel_device_info{mac=\"02-51-00-00-00-0C\",name=\"" + c.label +
                      "\",position=\"" + c.label + "\",ip=\"10.0.0.11\",firmware_version=\"" +
                      c.label + "\"} 1\n");
        EXPECT_EQ(PromtoolComplaints(text).value_or(""), "") << text;
    }
}

TEST(PrometheusMetrics, PromtoolTakesAFleetAsItIs) {
    if (!PromtoolComplaints("").has_value())
        GTEST_SKIP() << "promtool is not installed";
    EXPECT_EQ(PromtoolComplaints(FormatPrometheusMetrics(TwoDevices())), "");
    EXPECT_EQ(PromtoolComplaints(FormatPrometheusMetrics(TwoDevices(), {.interval = seconds(30)})),
              "");
}

TEST(EscapePrometheusLabelValue, EscapesWhatTheFormatAsks) {
    EXPECT_EQ(EscapePrometheusLabelValue("plain \xC3\xA9"), "plain \xC3\xA9");
    EXPECT_EQ(EscapePrometheusLabelValue("\\\"\n"), "\\\\\\\"\\n");
}

}  // namespace
}  // namespace quorvel::test

#include "frontend/fleet_watch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "frontend/fleet_device.h"

namespace quorvel {
namespace {

using std::chrono::minutes;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

const WallTime kStart = WallTime{} + std::chrono::hours(24 * 365 * 56);

MacBytes Mac(std::uint8_t tail) {
    return {0x02, 0x51, 0x0D, 0x00, 0x00, tail};
}

DeviceSnapshot Device(std::uint8_t tail, std::string version = "2.1",
                      std::optional<Ipv4Bytes> address = std::nullopt) {
    DeviceSnapshot device;
    device.mac = Mac(tail);
    device.address = address.value_or(Ipv4Bytes{10, 0, 0, tail});
    device.recordAddress = device.address;
    device.name = "Lab " + std::to_string(tail);
    device.position = "Rack";
    device.version = std::move(version);
    return device;
}

// An event in short: its name, the last byte of its MAC address, what it
// changed.
std::string Short(const WatchEvent& event) {
    std::string text(WatchEventName(event.kind));
    if (event.kind == WatchEventKind::kAddressShared) {
        text += " " + FormatIpv4(event.address);
        for (const MacBytes& mac : event.sharers)
            text += " " + std::to_string(mac[5]);
        return text;
    }
    if (event.kind == WatchEventKind::kListFull)
        return text + " " + std::to_string(event.kept) + "+" + std::to_string(event.more);
    if (event.kind == WatchEventKind::kNetworkAway || event.kind == WatchEventKind::kNetworkBack)
        return text;
    text += " " + std::to_string(event.mac[5]);
    if (event.kind == WatchEventKind::kAppeared && event.firstSearch)
        text += " first";
    if (!event.oldValue.empty() || !event.newValue.empty())
        text += (event.oldValue.empty() ? "" : " " + event.oldValue) + ">" + event.newValue;
    return text;
}

struct Search {
    std::vector<DeviceSnapshot> heard;
    std::vector<std::string> events;
    DevResult result = DEV_OK;
    std::vector<UnkeptDevice> unlisted = {};
};

// Runs the searches a minute apart and checks each one's events.
void RunSearches(FleetWatch& watch, const std::vector<Search>& searches) {
    WallTime now = kStart;
    for (std::size_t i = 0; i < searches.size(); ++i) {
        const Search& search = searches[i];
        WatchedSearch how;
        how.result = search.result;
        how.listFull = !search.unlisted.empty();
        how.unlisted = static_cast<int>(search.unlisted.size());
        now += minutes(1);
        std::vector<std::string> seen;
        for (const WatchEvent& event :
             watch.Observe(how, search.heard, now, search.unlisted, "cable out"))
            seen.push_back(Short(event));
        EXPECT_THAT(seen, ElementsAreArray(search.events)) << "search " << i + 1;
    }
}

TEST(FleetWatchTest, EventsOfEachSearch) {
    const Ipv4Bytes shared{10, 0, 0, 9};
    struct Case {
        const char* name;
        std::vector<Search> searches;
    };
    const Case cases[] = {
        {"the first search finds everyone, a later one only the new",
         {{{Device(1), Device(2)}, {"appeared 1 first>2.1", "appeared 2 first>2.1"}},
          {{Device(1), Device(2)}, {}},
          {{Device(1), Device(2), Device(3, "3.0")}, {"appeared 3>3.0"}}}},
        {"vanished after three misses in a row, back with what changed meanwhile",
         {{{Device(1), Device(2)}, {"appeared 1 first>2.1", "appeared 2 first>2.1"}},
          {{Device(1)}, {}},
          {{Device(1), Device(2)}, {}},
          {{Device(1)}, {}},
          {{Device(1)}, {}},
          {{Device(1)}, {"vanished 2"}},
          {{Device(1)}, {}},
          {{Device(1), Device(2, "2.2")}, {"came_back 2", "firmware_changed 2 2.1>2.2"}}}},
        {"firmware, address, name and position, old and new",
         {{{Device(1)}, {"appeared 1 first>2.1"}},
          {{Device(1, "2.2", Ipv4Bytes{10, 0, 1, 1})},
           {"firmware_changed 1 2.1>2.2", "address_changed 1 10.0.0.1>10.0.1.1"}},
          {{[] {
               DeviceSnapshot renamed = Device(1, "2.2", Ipv4Bytes{10, 0, 1, 1});
               renamed.name = "Door";
               renamed.position = "Hall";
               return renamed;
           }()},
           {"name_changed 1 Lab 1>Door", "position_changed 1 Rack>Hall"}}}},
        {"no misses while the network is away, told once each way",
         {{{Device(1)}, {"appeared 1 first>2.1"}},
          {{}, {"network_away"}, DEV_SOCKET_ERROR},
          {{}, {}, DEV_SOCKET_ERROR},
          {{}, {}, DEV_SOCKET_ERROR},
          {{}, {}, DEV_SOCKET_ERROR},
          {{Device(1)}, {"network_back"}},
          {{}, {}},
          {{}, {}},
          {{}, {"vanished 1"}}}},
        {"a stopped search counts no misses",
         {{{Device(1), Device(2)}, {"appeared 1 first>2.1", "appeared 2 first>2.1"}},
          {{Device(1)}, {}, DEV_STOPPED},
          {{Device(1)}, {}, DEV_STOPPED},
          {{Device(1)}, {}, DEV_STOPPED},
          {{Device(1)}, {}},
          {{Device(1)}, {}}}},
        {"a device beyond a full list is not missed; full told once until it is not",
         {{{Device(1), Device(2)}, {"appeared 1 first>2.1", "appeared 2 first>2.1"}},
          {{Device(1)}, {"list_full 1+1"}, DEV_OK, {{Mac(2), {}}}},
          {{Device(1)}, {}, DEV_OK, {{Mac(2), {}}}},
          {{Device(1)}, {}, DEV_OK, {{Mac(2), {}}}},
          {{Device(1), Device(2)}, {}},
          {{Device(2)}, {"list_full 1+1"}, DEV_OK, {{Mac(1), {}}}}}},
        {"a shared address told when it begins or gains a device, not while it lasts",
         {{{Device(1), Device(2, "2.1", shared)}, {"appeared 1 first>2.1", "appeared 2 first>2.1"}},
          {{Device(1), Device(2, "2.1", shared), Device(3, "2.1", shared)},
           {"appeared 3>2.1", "address_shared 10.0.0.9 2 3"}},
          {{Device(1), Device(2, "2.1", shared), Device(3, "2.1", shared)}, {}},
          {{Device(1), Device(2, "2.1", shared), Device(3, "2.1", shared),
            Device(4, "2.1", shared)},
           {"appeared 4>2.1", "address_shared 10.0.0.9 2 3 4"}},
          {{Device(1), Device(2, "2.1", shared), Device(3)},
           {"address_changed 3 10.0.0.9>10.0.0.3"}},
          {{Device(1), Device(2, "2.1", shared), Device(3)}, {}},
          {{Device(1), Device(2, "2.1", shared), Device(3)}, {"vanished 4"}},
          {{Device(1), Device(2, "2.1", shared), Device(3, "2.1", shared)},
           {"address_changed 3 10.0.0.3>10.0.0.9", "address_shared 10.0.0.9 2 3"}}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        FleetWatch watch;
        RunSearches(watch, test.searches);
    }
}

TEST(FleetWatchTest, KeepsTimesMissesAndTheLastSearch) {
    FleetWatch watch;
    WatchedSearch how;
    how.duration = std::chrono::seconds(7);
    watch.Observe(how, std::vector{Device(1), Device(2)}, kStart);
    watch.Observe(how, std::vector{Device(1, "2.2")}, kStart + minutes(1));
    how.result = DEV_SOCKET_ERROR;
    const auto away = watch.Observe(how, {}, kStart + minutes(2), {}, "Network is unreachable");
    ASSERT_EQ(away.size(), 1U);
    EXPECT_EQ(away[0].reason, "Network is unreachable");
    EXPECT_TRUE(watch.NetworkAway());

    const WatchedFleet& fleet = watch.Fleet();
    ASSERT_EQ(fleet.devices.size(), 2U);
    EXPECT_EQ(fleet.devices[0].device.version, "2.2");
    EXPECT_EQ(fleet.devices[0].firstSeen, kStart);
    EXPECT_EQ(fleet.devices[0].lastSeen, kStart + minutes(1));
    EXPECT_TRUE(fleet.devices[0].Up());
    EXPECT_EQ(fleet.devices[1].misses, 1);
    EXPECT_FALSE(fleet.devices[1].vanished);
    EXPECT_TRUE(fleet.search.done);
    EXPECT_EQ(fleet.search.result, DEV_SOCKET_ERROR);
    EXPECT_EQ(fleet.search.endedAt, kStart + minutes(2));
    EXPECT_EQ(fleet.search.errors, 1U);
}

TEST(FleetWatchTest, ForgetsVanishedDevicesAfterAWeekAndKeepsTheNewestWhenFull) {
    FleetWatch watch;
    WatchedSearch how;
    watch.Observe(how, std::vector{Device(1), Device(2)}, kStart);
    for (int i = 1; i <= 3; ++i)
        watch.Observe(how, std::vector{Device(1)}, kStart + minutes(i));
    ASSERT_TRUE(watch.Fleet().devices[1].vanished);
    watch.Observe(how, std::vector{Device(1)}, kStart + kForgetVanishedAfter - minutes(1));
    EXPECT_EQ(watch.Fleet().devices.size(), 2U);
    watch.Observe(how, std::vector{Device(1)}, kStart + kForgetVanishedAfter);
    ASSERT_EQ(watch.Fleet().devices.size(), 1U);
    // Heard again after that, it is a new device.
    const auto again = watch.Observe(how, std::vector{Device(1), Device(2)},
                                     kStart + kForgetVanishedAfter + minutes(1));
    ASSERT_EQ(again.size(), 1U);
    EXPECT_EQ(again[0].kind, WatchEventKind::kAppeared);
    EXPECT_FALSE(again[0].firstSearch);

    // A network that shows ever new MAC addresses: a full watch forgets
    // the devices missed longest, and still knows the ones it hears.
    FleetWatch flooded;
    std::vector<DeviceSnapshot> many(kMostWatchedDevices);
    for (std::size_t i = 0; i < many.size(); ++i)
        many[i].mac = {0x02,
                       0x00,
                       0x00,
                       static_cast<std::uint8_t>(i >> 16),
                       static_cast<std::uint8_t>(i >> 8),
                       static_cast<std::uint8_t>(i)};
    flooded.Observe(how, many, kStart);
    flooded.Observe(how, std::vector{Device(1), Device(2)}, kStart + minutes(1));
    const auto& devices = flooded.Fleet().devices;
    ASSERT_EQ(devices.size(), kMostWatchedDevices);
    EXPECT_EQ(devices[devices.size() - 2].device.mac, Mac(1));
    EXPECT_EQ(devices.back().device.mac, Mac(2));
    EXPECT_EQ(devices.front().device.mac, many[0].mac);
    EXPECT_THAT(flooded.Observe(how, std::vector{Device(1), Device(2)}, kStart + minutes(2)),
                IsEmpty());
}

TEST(FleetWatchTest, MessagesAndJson) {
    WatchEvent device;
    device.time = kStart;
    device.mac = Mac(0x0C);
    device.name = "Caf\xE9\x1B[2J";
    device.address = {10, 0, 0, 7};
    device.lastSeen = kStart - minutes(5);
    const std::string time = ReportTimeText(kStart);
    const std::string lastSeen = ReportTimeText(device.lastSeen);
    const std::string who = "02-51-0D-00-00-0C (Caf\u00e9?[2J, 10.0.0.7)";
    const auto with = [&](WatchEventKind kind, std::string oldValue = {},
                          std::string newValue = {}) {
        WatchEvent event = device;
        event.kind = kind;
        event.oldValue = std::move(oldValue);
        event.newValue = std::move(newValue);
        return event;
    };
    WatchEvent first = with(WatchEventKind::kAppeared, "", "2.1");
    first.firstSearch = true;
    WatchEvent shared = with(WatchEventKind::kAddressShared);
    shared.address = {10, 0, 0, 7};
    shared.sharers = {Mac(0x0C), Mac(0x0D)};
    WatchEvent full = with(WatchEventKind::kListFull);
    full.kept = 1024;
    full.more = 76;
    WatchEvent away = with(WatchEventKind::kNetworkAway);
    away.reason = "sending failed: Network is unreachable";
    const std::string deviceJson = R"({"time":")" + time +
                                   R"(","event":"%s","mac":)"
                                   R"("02-51-0D-00-00-0C","name":"Café\u001b[2J","ip":"10.0.0.7")";
    const auto json = [&](const std::string& name, const std::string& rest) {
        std::string text = deviceJson;
        text.replace(text.find("%s"), 2, name);
        return text + rest + "}";
    };
    struct Case {
        WatchEvent event;
        std::string message;
        std::string json;
    };
    const Case cases[] = {
        {first, who + " appeared (first search), firmware 2.1",
         json("appeared", R"(,"first_search":true,"new":"2.1")")},
        {with(WatchEventKind::kVanished),
         who + " vanished: not heard by 3 searches in a row, last seen " + lastSeen,
         json("vanished", R"(,"last_seen":")" + lastSeen + "\"")},
        {with(WatchEventKind::kCameBack), who + " came back, last seen " + lastSeen,
         json("came_back", R"(,"last_seen":")" + lastSeen + "\"")},
        {with(WatchEventKind::kFirmwareChanged, "2.1", "2.2\xB2"),
         who + " changed firmware from \"2.1\" to \"2.2\u00b2\"",
         json("firmware_changed", R"(,"old":"2.1","new":"2.2²")")},
        {with(WatchEventKind::kAddressChanged, "10.0.0.6", "10.0.0.7"),
         who + " changed address from 10.0.0.6 to 10.0.0.7",
         json("address_changed", R"(,"old":"10.0.0.6","new":"10.0.0.7")")},
        {with(WatchEventKind::kPositionChanged, "", "Hall\n"),
         who + " changed position from \"\" to \"Hall?\"",
         json("position_changed", R"(,"old":"","new":"Hall\n")")},
        {shared, "10.0.0.7 is answered by 2 devices: 02-51-0D-00-00-0C, 02-51-0D-00-00-0D",
         R"({"time":")" + time +
             R"(","event":"address_shared","mac":null,"name":null,"ip":"10.0.0.7",)"
             R"("sharers":["02-51-0D-00-00-0C","02-51-0D-00-00-0D"]})"},
        {full, "More devices answered than the list holds: 1024 kept, 76 more answered",
         R"({"time":")" + time +
             R"(","event":"list_full","mac":null,"name":null,"ip":null,"kept":1024,"more":76})"},
        {away,
         "The network went away (sending failed: Network is unreachable): no device counts as "
         "missed until it is back",
         R"({"time":")" + time +
             R"(","event":"network_away","mac":null,"name":null,"ip":null,)"
             R"("reason":"sending failed: Network is unreachable"})"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(WatchEventName(test.event.kind));
        EXPECT_EQ(WatchEventMessage(test.event), test.message);
        EXPECT_EQ(WatchEventJson(test.event), test.json);
    }
}

}  // namespace
}  // namespace quorvel

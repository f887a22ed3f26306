/*
 * Tests DeviceTable, the list of devices heard in searches, through the calls a search makes in
 * order: MarkStale when a broadcast or single-address search begins, UpsertDevice for each reply,
 * then PruneDevices to drop what was asked and not heard, or KeepStale to keep it. Entries are
 * keyed by MAC, stay in the order first heard, and carry the address they answered from, a hold,
 * per-search answered and silent flags and a running reply count. A capacity bounds the list:
 * devices turned away once it is full are remembered in a bounded list and raise Overflowed until
 * the next broadcast search. Snapshot, GetDeviceInfo and Revision are how readers see the table.
 */
#include "protocol/device_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "support/device_replies.h"

namespace quorvel {
namespace {

using test::MakeRecord;

// Walks GetDeviceInfo from index 0 until it returns false, so the result follows table order.
std::vector<std::string> Names(const DeviceTable& table) {
    std::vector<std::string> names;
    DeviceInfo info;
    for (int i = 0; table.GetDeviceInfo(i, info); ++i)
        names.push_back(info.name);
    return names;
}

TEST(DeviceTableSnapshot, TakesEveryEntryInTableOrder) {
    DeviceTable table;
    // Tails 7, 3, 5 are inserted out of MAC order; the snapshot must keep insertion order.
    for (std::uint8_t tail : {std::uint8_t{7}, std::uint8_t{3}, std::uint8_t{5}}) {
        DeviceRecord record;
        record.MacAddress = {0x02, 0x51, 0, 0, 0, tail};
        record.PortCount = tail;
        table.UpsertDevice(record, true);
    }
    const auto devices = table.Snapshot();
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].portCount, 7);
    EXPECT_EQ(devices[1].portCount, 3);
    EXPECT_EQ(devices[2].portCount, 5);
    EXPECT_TRUE(devices[2].foundByBroadcast);
}

TEST(DeviceTable, KnownMacReplacesEveryFieldInPlace) {
    DeviceTable table;
    table.UpsertDevice(MakeRecord("A", 1, {10, 0, 0, 1}), true);
    table.UpsertDevice(MakeRecord("B", 2, {10, 0, 0, 2}), true);
    // Tail 1 gives A's MAC, so this replaces entry 0 in place, including FoundByBroadcast, which
    // takes the new false.
    DeviceRecord renamed = MakeRecord("A2", 1, {10, 0, 0, 9}, 8, 1);
    std::strcpy(renamed.ServerPosition.data(), "Hall");
    table.UpsertDevice(renamed, false);

    ASSERT_EQ(table.GetDeviceCount(), 2);
    EXPECT_EQ(table.Entries()[0].Record, renamed);
    EXPECT_EQ(table.Entries()[0].FoundByBroadcast, 0u);
    DeviceInfo info;
    ASSERT_TRUE(table.GetDeviceInfo(0, info));
    EXPECT_EQ(info.name, "A2");
    EXPECT_EQ(info.position, "Hall");
    EXPECT_EQ(info.ports, "8");
    EXPECT_EQ(info.ip, "10.0.0.9");
    // The version text comes from MakeRecord's record, since only the name, address, ports and
    // password word were changed here.
    EXPECT_EQ(info.version, "2.2.0");
    EXPECT_EQ(info.password, "Y");
    EXPECT_EQ(MacToText(info.mac), "02-51-00-00-00-01");
}

TEST(DeviceTable, FullTableDropsNewDevicesButUpdatesKnownOnes) {
    DeviceTable table;
    // Bytes 4 and 5 of the MAC hold i, giving 1024 distinct MACs that fill the table exactly.
    for (int i = 0; i < DeviceTable::kCapacity; ++i) {
        DeviceRecord record = MakeRecord("D", 0, {10, 0, 0, 1});
        record.MacAddress[4] = static_cast<std::uint8_t>(i >> 8);
        record.MacAddress[5] = static_cast<std::uint8_t>(i);
        table.UpsertDevice(record, true);
    }
    ASSERT_EQ(table.GetDeviceCount(), 1024);
    // Full but nobody turned away yet.
    EXPECT_FALSE(table.Overflowed());

    // MAC bytes 03 FF are entry 1023, the last one. A known MAC is updated even when the table is
    // full, and turns nobody away.
    DeviceRecord known = MakeRecord("Known", 0, {10, 0, 0, 3});
    known.MacAddress[4] = 3;
    known.MacAddress[5] = 0xFF;
    table.UpsertDevice(known, true);
    DeviceInfo info;
    ASSERT_TRUE(table.GetDeviceInfo(1023, info));
    EXPECT_EQ(info.name, "Known");
    EXPECT_FALSE(table.Overflowed());

    DeviceRecord stranger = MakeRecord("New", 0, {10, 0, 0, 2});
    // Changing the first byte gives a MAC not in the table, so this device is dropped and
    // Overflowed is raised.
    stranger.MacAddress[0] = 0x04;
    table.UpsertDevice(stranger, true);
    EXPECT_EQ(table.GetDeviceCount(), 1024);
    EXPECT_TRUE(table.Overflowed());
}

TEST(DeviceTable, OverflowIsForgottenWhenABroadcastSearchBeginsOnly) {
    DeviceTable table;
    // The loop runs to kCapacity inclusive, one device more than fits.
    for (int i = 0; i <= DeviceTable::kCapacity; ++i) {
        DeviceRecord record = MakeRecord("D", 0, {10, 0, 0, 1});
        record.MacAddress[4] = static_cast<std::uint8_t>(i >> 8);
        record.MacAddress[5] = static_cast<std::uint8_t>(i);
        table.UpsertDevice(record, true);
    }
    ASSERT_TRUE(table.Overflowed());
    // Asking one address cannot tell whether the list is complete again.
    table.MarkStale({10, 0, 0, 9}, false);
    EXPECT_TRUE(table.Overflowed());
    // KeepStale closes the single-address search with nothing dropped before the broadcast one
    // starts.
    table.KeepStale();
    table.MarkStale({}, true);
    EXPECT_FALSE(table.Overflowed());
    // The search then finds room as the silent are pruned.
    table.PruneDevices();
    // Every entry was found by broadcast and none answered again, so all of them go.
    EXPECT_EQ(table.GetDeviceCount(), 0);
}

// A record of its own MAC address for each number, at 10.0.x.y.
DeviceRecord Numbered(int i) {
    // i sets MAC bytes 3 to 5 and the last two address bytes, so Numbered(4) sits at 10.0.0.4.
    DeviceRecord record = MakeRecord(
        "D", 0, {10, 0, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)});
    record.MacAddress[3] = static_cast<std::uint8_t>(i >> 16);
    record.MacAddress[4] = static_cast<std::uint8_t>(i >> 8);
    record.MacAddress[5] = static_cast<std::uint8_t>(i);
    return record;
}

TEST(DeviceTable, DevicesTurnedAwayAreCountedOnceEachWithTheAddressTheyNamed) {
    DeviceTable table(3);
    ASSERT_EQ(table.Capacity(), 3);
    // A broadcast search begins, which starts the turned-away tally from zero.
    table.MarkStale({}, true);
    // Every device answers every copy of the request: twice here.
    for (int copy = 0; copy < 2; ++copy) {
        for (int i = 0; i < 5; ++i)
            table.UpsertDevice(Numbered(i), true);
    }
    // Devices 0 to 2 fill the three slots; 3 and 4 are turned away, and the second round of the
    // same replies does not count them again.
    EXPECT_EQ(table.GetDeviceCount(), 3);
    ASSERT_EQ(table.UnkeptCount(), 2);
    EXPECT_EQ(table.UnkeptDevices(),
              (std::vector<UnkeptDevice>{{Numbered(3).MacAddress, {10, 0, 0, 3}},
                                         {Numbered(4).MacAddress, {10, 0, 0, 4}}}));
    // A device turned away that then names another address: the last one counts.
    DeviceRecord moved = Numbered(4);
    moved.IpAddress = {10, 0, 9, 9};
    table.UpsertDevice(moved, true);
    EXPECT_EQ(table.UnkeptDevices().back().address, (Ipv4Bytes{10, 0, 9, 9}));

    // A unicast search that frees a slot lets one in: it is kept, no longer turned away.
    table.MarkStale(Numbered(0).IpAddress, false);
    table.PruneDevices();
    table.UpsertDevice(Numbered(3), false);
    EXPECT_EQ(table.GetDeviceCount(), 3);
    EXPECT_EQ(table.UnkeptCount(), 1);
    EXPECT_TRUE(table.Overflowed());
    // The next broadcast search starts the count again.
    table.MarkStale({}, true);
    EXPECT_EQ(table.UnkeptCount(), 0);
    EXPECT_FALSE(table.Overflowed());
}

TEST(DeviceTable, TheDevicesTurnedAwayAreRememberedUpToABound) {
    DeviceTable table(1);
    // The loop hears heard + 1 devices: one is kept and kUnkeptMemory + 10 are turned away. Only
    // kUnkeptMemory are remembered, and the count stops there too.
    const int heard = static_cast<int>(DeviceTable::kUnkeptMemory) + 10;
    for (int i = 0; i <= heard; ++i)
        table.UpsertDevice(Numbered(i), true);
    EXPECT_EQ(table.GetDeviceCount(), 1);
    EXPECT_EQ(table.UnkeptCount(), static_cast<int>(DeviceTable::kUnkeptMemory));
    EXPECT_EQ(table.UnkeptDevices().size(), DeviceTable::kUnkeptMemory);
    // Those remembered are still brought up to date, and nobody else is taken in.
    DeviceRecord moved = Numbered(1);
    moved.IpAddress = {10, 9, 9, 9};
    table.UpsertDevice(moved, true);
    table.UpsertDevice(Numbered(heard + 1), true);
    EXPECT_EQ(table.UnkeptCount(), static_cast<int>(DeviceTable::kUnkeptMemory));
    // Numbered(1) was the first one turned away, so its moved address shows at the front.
    EXPECT_EQ(table.UnkeptDevices().front().address, (Ipv4Bytes{10, 9, 9, 9}));
}

TEST(DeviceTable, DevicesLeftOutTakeNoSlotAndCountForNothing) {
    DeviceTable table(3);
    for (int i = 0; i < 2; ++i)
        table.UpsertDevice(Numbered(i), true);
    // Device 9 is found by address, so the broadcast search below neither asks nor drops it.
    table.UpsertDevice(Numbered(9), false);
    const std::set<MacBytes> heard{Numbered(0).MacAddress, Numbered(1).MacAddress};
    const auto revision = table.Revision();
    // Their slots are free at once; the others stay.
    table.LeaveOut(&heard);
    EXPECT_GT(table.Revision(), revision);
    ASSERT_EQ(table.GetDeviceCount(), 1);
    // The next search: those heard before answer too, and are ignored.
    table.MarkStale({}, true);
    for (int i = 0; i < 5; ++i)
        table.UpsertDevice(Numbered(i), true);
    table.PruneDevices();
    std::vector<MacBytes> listed;
    for (const DeviceSnapshot& device : table.Snapshot())
        listed.push_back(device.mac);
    EXPECT_EQ(listed, (std::vector<MacBytes>{Numbered(9).MacAddress, Numbered(2).MacAddress,
                                             Numbered(3).MacAddress}));
    ASSERT_EQ(table.UnkeptCount(), 1);
    EXPECT_EQ(table.UnkeptDevices()[0].mac, Numbered(4).MacAddress);

    // Without the set, every device counts again.
    table.LeaveOut(nullptr);
    table.UpsertDevice(Numbered(0), true);
    EXPECT_EQ(table.UnkeptCount(), 2);
}

TEST(DeviceTable, ACapacityIsAtLeastOneAndAtMostTheListsSize) {
    EXPECT_EQ(DeviceTable().Capacity(), DeviceTable::kCapacity);
    // A capacity of 0 is raised to 1, and one above the list's size is lowered to kCapacity.
    EXPECT_EQ(DeviceTable(0).Capacity(), 1);
    EXPECT_EQ(DeviceTable(DeviceTable::kCapacity + 1).Capacity(), DeviceTable::kCapacity);
}

TEST(DeviceTable, PruneKeepsTheOrderOfTheSurvivors) {
    DeviceTable table;
    for (std::uint8_t i = 0; i < 4; ++i)
        table.UpsertDevice(MakeRecord(std::string(1, char('A' + i)), i, {10, 0, 0, i}), i % 2 == 1);
    // B and D were found by broadcast; a broadcast search marks them.
    table.MarkStale({}, true);
    table.PruneDevices();
    EXPECT_EQ(Names(table), (std::vector<std::string>{"A", "C"}));
}

TEST(DeviceTable, UnicastMarkConcernsEveryEntryWithTheAddress) {
    DeviceTable table;
    table.UpsertDevice(MakeRecord("A", 1, {10, 0, 0, 5}), true);
    table.UpsertDevice(MakeRecord("B", 2, {10, 0, 0, 6}), false);
    table.UpsertDevice(MakeRecord("C", 3, {10, 0, 0, 5}), false);
    table.MarkStale({10, 0, 0, 5}, false);
    table.PruneDevices();
    EXPECT_EQ(Names(table), (std::vector<std::string>{"B"}));
}

// A held device (one restarting after a firmware image) before and after
// each kind of search that does not hear it, and the one reply that ends
// its hold.
TEST(DeviceTable, AHeldDeviceOutlivesOnlyTheLookUpsThatKeepHeldDevices) {
    // listed says whether A survives the prune. For listed cases, hold and silent are read after
    // the prune; otherwise they are read from the snapshot taken before it.
    struct Case {
        const char* what;
        std::function<void(DeviceTable&)> search;
        bool listed;
        DeviceHold hold;
        bool silent;
    };
    const Ipv4Bytes address{10, 0, 0, 1};
    // Only a look-up marked HeldDevices::kKeep lets a held A outlive silence. Any other search
    // that asks A clears its hold at MarkStale, and the prune drops it.
    const Case cases[] = {
        {"look-up keeping held devices, unanswered: kept, still held, silent",
         [&](DeviceTable& t) { t.MarkStale(address, false, HeldDevices::kKeep); }, true,
         DeviceHold::kRestarting, true},
        {"look-up keeping held devices, answered: the hold ends",
         [&](DeviceTable& t) {
             t.MarkStale(address, false, HeldDevices::kKeep);
             t.UpsertDevice(MakeRecord("A", 1, address), false);
         },
         true, DeviceHold::kNone, false},
        {"the operator's look-up of its address: dropped as any device",
         [&](DeviceTable& t) { t.MarkStale(address, false); }, false, DeviceHold::kNone, true},
        {"the operator's broadcast search: dropped as any device",
         [](DeviceTable& t) { t.MarkStale({}, true); }, false, DeviceHold::kNone, true},
        {"a look-up of another address: untouched",
         [](DeviceTable& t) {
             t.MarkStale({10, 0, 0, 3}, false);
         },
         true, DeviceHold::kRestarting, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceTable table;
        // A answers at address by broadcast; B, at another address found by address, is never
        // concerned, so it always remains as the second entry.
        table.UpsertDevice(MakeRecord("A", 1, address), true);
        // Found by address, B outlives a broadcast search.
        table.UpsertDevice(MakeRecord("B", 2, {10, 0, 0, 2}), false);
        ASSERT_TRUE(
            table.HoldDevice(MakeRecord("A", 1, address).MacAddress, DeviceHold::kRestarting));
        c.search(table);
        const auto before = table.Snapshot();
        table.PruneDevices();
        const auto after = table.Snapshot();
        ASSERT_EQ(after.size(), c.listed ? 2u : 1u);
        if (c.listed) {
            EXPECT_EQ(after[0].hold, c.hold);
            EXPECT_EQ(after[0].silent, c.silent);
        } else {
            // Awaiting confirmation, a search's readers saw it unheld and silent.
            EXPECT_EQ(before[0].hold, c.hold);
            EXPECT_EQ(before[0].silent, c.silent);
        }
    }
}

TEST(DeviceTable, ABroadcastSearchEndsEveryHoldEvenOfDevicesItDoesNotAsk) {
    DeviceTable table;
    // Found by address: a broadcast search neither asks nor drops it.
    table.UpsertDevice(MakeRecord("A", 1, {10, 0, 0, 1}), false);
    const MacBytes mac = table.Snapshot()[0].mac;
    ASSERT_TRUE(table.HoldDevice(mac, DeviceHold::kNotVerified));
    // The broadcast search does not mark A, which was found by address, yet A's hold still ends.
    table.MarkStale({}, true);
    table.PruneDevices();
    ASSERT_EQ(table.GetDeviceCount(), 1);
    EXPECT_EQ(table.Snapshot()[0].hold, DeviceHold::kNone);
    // A MAC that is not in the table cannot be held.
    EXPECT_FALSE(table.HoldDevice({0x02, 0x51, 0, 0, 0, 9}, DeviceHold::kRestarting));
}

TEST(DeviceTable, WhatAnotherClientHeardIsStoredAsAReplyWould) {
    DeviceTable table;
    table.UpsertDevice(MakeRecord("A", 1, {10, 0, 0, 1}), true);
    table.UpsertDevice(MakeRecord("B", 2, {10, 0, 0, 2}, 16), false, Ipv4Bytes{10, 0, 0, 9});
    const MacBytes a = table.Snapshot()[0].mac;
    const MacBytes b = table.Snapshot()[1].mac;
    table.HoldDevice(a, DeviceHold::kRestarting);
    // A is held, and an unanswered look-up that keeps held devices leaves it silent.
    table.MarkStale({10, 0, 0, 1}, false, HeldDevices::kKeep);
    table.PruneDevices();
    ASSERT_TRUE(table.Snapshot()[0].silent);

    // Back at another address, with a version longer than the record holds.
    ASSERT_TRUE(table.NoteHeardElsewhere(a, "2.3.0-rc12", {10, 1, 0, 1}));
    // At the address it answered from, its record naming another one.
    ASSERT_TRUE(table.NoteHeardElsewhere(b, "2.3.0", {10, 0, 0, 9}));
    EXPECT_FALSE(table.NoteHeardElsewhere({0x02, 0x51, 0, 0, 0, 7}, "2.3.0", {10, 0, 0, 7}));

    const auto devices = table.Snapshot();
    // "2.3.0-rc12" is cut to its first seven characters, the length a decoded version keeps. The
    // note also ends the hold, clears silent, marks the entry answered and adds one reply, while
    // the name stays.
    EXPECT_EQ(devices[0].version, "2.3.0-r");
    EXPECT_EQ(devices[0].address, (Ipv4Bytes{10, 1, 0, 1}));
    EXPECT_EQ(devices[0].recordAddress, (Ipv4Bytes{10, 1, 0, 1}));
    EXPECT_EQ(devices[0].hold, DeviceHold::kNone);
    EXPECT_FALSE(devices[0].silent);
    EXPECT_TRUE(devices[0].answered);
    EXPECT_EQ(devices[0].replies, 2u);
    EXPECT_EQ(devices[0].name, "A");
    EXPECT_EQ(devices[1].version, "2.3.0");
    EXPECT_EQ(devices[1].address, (Ipv4Bytes{10, 0, 0, 9}));
    EXPECT_EQ(devices[1].recordAddress, (Ipv4Bytes{10, 0, 0, 2}));
}

// What a front end reads of each entry after a search: whether it answered
// that search, whether that search asked it and did not hear it, and how many
// replies stored it in all.
struct Heard {
    std::string name;
    bool answered;
    bool silent;
    std::uint32_t replies;
    friend bool operator==(const Heard&, const Heard&) = default;
};

void PrintTo(const Heard& heard, std::ostream* out) {
    *out << heard.name << (heard.answered ? " answered, " : " not heard, ")
         << (heard.silent ? "silent, " : "") << heard.replies;
}

// search runs on a fresh table holding A and B found by broadcast and C found by address; after
// lists the snapshot in table order.
struct SearchCase {
    const char* what;
    std::function<void(DeviceTable&)> search;
    std::vector<Heard> after;
};

// A and B found by broadcast, C by a unicast search of 10.0.0.3.
TEST(DeviceTable, AnEntryIsKeptAtTheAddressItWasHeardFrom) {
    DeviceTable table;
    // Heard from .12, its record naming .99.
    table.UpsertDevice(MakeRecord("A", 1, {10, 0, 0, 99}), false, Ipv4Bytes{10, 0, 0, 12});
    DeviceInfo info;
    ASSERT_TRUE(table.GetDeviceInfo(0, info));
    EXPECT_EQ(info.ip, "10.0.0.12");
    EXPECT_EQ(table.Snapshot()[0].address, (Ipv4Bytes{10, 0, 0, 12}));
    EXPECT_EQ(table.Snapshot()[0].recordAddress, (Ipv4Bytes{10, 0, 0, 99}));

    // A look-up of the address its record names does not concern it; one of
    // the address it answers from does.
    table.MarkStale({10, 0, 0, 99}, false);
    EXPECT_FALSE(table.Snapshot()[0].silent);
    table.MarkStale({10, 0, 0, 12}, false);
    EXPECT_TRUE(table.Snapshot()[0].silent);
    // KeepStale ends the look-up without dropping the silent entry.
    table.KeepStale();

    // A confirmed change of address moves both.
    table.SetIpAddress(0, {10, 0, 0, 40});
    EXPECT_EQ(table.Snapshot()[0].address, (Ipv4Bytes{10, 0, 0, 40}));
    EXPECT_EQ(table.Snapshot()[0].recordAddress, (Ipv4Bytes{10, 0, 0, 40}));
}

TEST(DeviceTable, AnsweredSilentAndRepliesFollowEachKindOfSearch) {
    const DeviceRecord a = MakeRecord("A", 1, {10, 0, 0, 1});
    const DeviceRecord b = MakeRecord("B", 2, {10, 0, 0, 2});
    const DeviceRecord c = MakeRecord("C", 3, {10, 0, 0, 3});
    const DeviceRecord d = MakeRecord("D", 4, {10, 0, 0, 4});
    // Each MarkStale clears answered on every entry, asked or not. silent is set only for entries
    // the search asked and did not hear. replies keeps growing across searches.
    const SearchCase cases[] = {
        {"no search yet: each stored once",
         [](DeviceTable&) {},
         {{"A", true, false, 1}, {"B", true, false, 1}, {"C", true, false, 1}}},
        {"broadcast, complete: C, found by unicast, is kept and was not asked",
         [&](DeviceTable& t) {
             t.MarkStale({}, true);
             t.UpsertDevice(a, true);
             t.PruneDevices();
         },
         {{"A", true, false, 2}, {"C", false, false, 1}}},
        {"broadcast, stopped: everyone kept, B asked and silent",
         [&](DeviceTable& t) {
             t.MarkStale({}, true);
             t.UpsertDevice(a, true);
             t.KeepStale();
         },
         {{"A", true, false, 2}, {"B", false, true, 1}, {"C", false, false, 1}}},
        {"broadcast, stopped: a newcomer has answered",
         [&](DeviceTable& t) {
             // A and B were asked and not heard; D is appended at the end.
             t.MarkStale({}, true);
             t.UpsertDevice(d, true);
             t.KeepStale();
         },
         {{"A", false, true, 1},
          {"B", false, true, 1},
          {"C", false, false, 1},
          {"D", true, false, 1}}},
        {"broadcast, every reply counted",
         [&](DeviceTable& t) {
             t.MarkStale({}, true);
             // Three more copies give B 1 + 3 = 4 replies.
             for (int copy = 0; copy < 3; ++copy)
                 t.UpsertDevice(b, true);
             t.PruneDevices();
         },
         {{"B", true, false, 4}, {"C", false, false, 1}}},
        {"unicast heard: the others were not asked",
         [&](DeviceTable& t) {
             t.MarkStale(b.IpAddress, false);
             t.UpsertDevice(b, false);
             t.PruneDevices();
         },
         {{"A", false, false, 1}, {"B", true, false, 2}, {"C", false, false, 1}}},
        {"unicast not heard: its device dropped, the others kept",
         [&](DeviceTable& t) {
             t.MarkStale(b.IpAddress, false);
             t.PruneDevices();
         },
         {{"A", false, false, 1}, {"C", false, false, 1}}},
        {"unicast whose request could not leave: nobody dropped, the one asked silent",
         [&](DeviceTable& t) {
             // The request never left, so KeepStale keeps B, but B still shows as asked and
             // silent.
             t.MarkStale(b.IpAddress, false);
             t.KeepStale();
         },
         {{"A", false, false, 1}, {"B", false, true, 1}, {"C", false, false, 1}}},
        {"silent, then heard by a later search: silent no more",
         [&](DeviceTable& t) {
             // The later look-up of A's address clears A's silence; B, not asked that time, stays
             // silent.
             t.MarkStale({}, true);
             t.KeepStale();
             t.MarkStale(a.IpAddress, false);
             t.UpsertDevice(a, true);
             t.PruneDevices();
         },
         {{"A", true, false, 2}, {"B", false, true, 1}, {"C", false, false, 1}}},
        {"dropped, then back: counted afresh",
         [&](DeviceTable& t) {
             // The first prune drops A and B. A comes back after C, its reply count starting again
             // at 1.
             t.MarkStale({}, true);
             t.PruneDevices();
             t.MarkStale({}, true);
             t.UpsertDevice(a, true);
             t.PruneDevices();
         },
         {{"C", false, false, 1}, {"A", true, false, 1}}},
    };
    for (const SearchCase& test : cases) {
        SCOPED_TRACE(test.what);
        DeviceTable table;
        table.UpsertDevice(a, true);
        table.UpsertDevice(b, true);
        table.UpsertDevice(c, false);
        test.search(table);
        std::vector<Heard> heard;
        for (const DeviceSnapshot& device : table.Snapshot())
            heard.push_back({device.name, device.answered, device.silent, device.replies});
        EXPECT_EQ(heard, test.after);
        // AnsweredCount must agree with the number of entries showing answered.
        EXPECT_EQ(table.AnsweredCount(),
                  std::ranges::count_if(test.after, [](const Heard& h) { return h.answered; }));
    }
}

TEST(DeviceTable, RevisionChangesExactlyWhenASnapshotWould) {
    DeviceTable table;
    std::uint64_t seen = table.Revision();
    // Reports whether Revision moved since the last call and remembers the new value.
    const auto changed = [&] {
        const bool moved = table.Revision() != seen;
        seen = table.Revision();
        return moved;
    };
    table.UpsertDevice(MakeRecord("A", 1, {10, 0, 0, 1}), true);
    EXPECT_TRUE(changed());
    // Reading the table through Snapshot or AnsweredCount leaves Revision alone.
    table.Snapshot();
    EXPECT_EQ(table.AnsweredCount(), 1);
    EXPECT_FALSE(changed());
    table.MarkStale({}, true);
    EXPECT_TRUE(changed());
    // The same reply again still counts: the entry's replies grew.
    table.UpsertDevice(MakeRecord("A", 1, {10, 0, 0, 1}), true);
    EXPECT_TRUE(changed());
    table.SetIpAddress(0, {10, 0, 0, 7});
    EXPECT_TRUE(changed());
    // Index 5 is past the only entry, so nothing changes.
    table.SetIpAddress(5, {10, 0, 0, 7});
    EXPECT_FALSE(changed());
    // KeepStale and the prune are checked together as one step.
    table.KeepStale();
    table.PruneDevices();
    EXPECT_TRUE(changed());
}

TEST(DeviceTable, InfoOutsideTheTableWritesNothing) {
    DeviceTable table;
    table.UpsertDevice(MakeRecord("A", 1, {10, 0, 0, 5}), true);
    DeviceInfo info;
    info.name = "untouched";
    // -1 and 1, the entry count, both lie outside the table.
    EXPECT_FALSE(table.GetDeviceInfo(-1, info));
    EXPECT_FALSE(table.GetDeviceInfo(1, info));
    EXPECT_EQ(info.name, "untouched");
}

TEST(DeviceTable, AnyNonzeroPasswordWordReadsY) {
    // Any nonzero word counts as set, including one with only the high bit set.
    for (std::uint32_t word : {1u, 2u, 0x80000000u, 0xFFFFFFFFu}) {
        DeviceTable table;
        table.UpsertDevice(MakeRecord("A", 1, {10, 0, 0, 5}, 16, word), true);
        DeviceInfo info;
        ASSERT_TRUE(table.GetDeviceInfo(0, info));
        EXPECT_EQ(info.password, "Y") << word;
    }
}

TEST(DeviceRecord, TextFieldsAreCutToTheirLastByteOnReceipt) {
    std::array<std::uint8_t, kDeviceRecordSize> wire{};
    // Every byte is 'x', so each text field is full with no terminator of its own.
    wire.fill('x');
    const DeviceRecord record = DecodeDeviceRecord(wire);
    DeviceTable table;
    table.UpsertDevice(record, true);
    DeviceInfo info;
    ASSERT_TRUE(table.GetDeviceInfo(0, info));
    EXPECT_EQ(info.name, std::string(19, 'x'));
    EXPECT_EQ(info.position, std::string(19, 'x'));
    EXPECT_EQ(info.version, std::string(7, 'x'));
    // The four port bytes, each 0x78, are read as one big-endian integer: 0x78787878 = 2021161080.
    EXPECT_EQ(info.ports, std::to_string(0x78787878));
}

TEST(DeviceRecord, IntegersTravelBigEndian) {
    std::array<std::uint8_t, kDeviceRecordSize> wire{};
    // FF FF FF FE at bytes 40 to 43 reads as -2 in two's complement.
    wire[40] = 0xFF, wire[41] = 0xFF, wire[42] = 0xFF, wire[43] = 0xFE;  // -2 ports
    // Byte 67 is the low byte of the password word at bytes 64 to 67.
    wire[67] = 1;
    const DeviceRecord record = DecodeDeviceRecord(wire);
    EXPECT_EQ(record.PortCount, -2);
    EXPECT_EQ(record.PasswordSet, 1u);
    std::array<std::uint8_t, kDeviceRecordSize> again{};
    // Encoding the decoded record must reproduce the wire, zero bytes included.
    EncodeDeviceRecord(record, again);
    EXPECT_EQ(again, wire);
}

TEST(MacText, ConvertsBothWays) {
    const MacBytes mac{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    // Text out is uppercase hex joined by dashes.
    EXPECT_EQ(MacToText(mac), "00-1A-2B-3C-4D-5E");
    // Text in may mix letter case and use dashes or colons.
    EXPECT_EQ(TextToMac("00-1a-2B-3c-4D-5e"), mac);
    EXPECT_EQ(TextToMac("00:1A:2b:3C:4d:5E"), mac);
    EXPECT_EQ(ParseMacText("00:1A:2b:3C:4d:5E"), mac);
}

TEST(MacText, ShortOrMalformedTextsGiveNothing) {
    // Too short to hold six bytes: nothing is read past the end.
    EXPECT_EQ(TextToMac("00-1A-2B-3C-4D-5"), std::nullopt);
    EXPECT_EQ(TextToMac(""), std::nullopt);
    // Refused in turn: a non-hex digit, mixed separators, a trailing separator, no separators at
    // all, and dots.
    for (const char* text : {"00-1A-2B-3C-4D-5G", "00-1A:2B-3C-4D-5E", "00-1A-2B-3C-4D-5E-",
                             "001A2B3C4D5E", "00.1A.2B.3C.4D.5E"})
        EXPECT_EQ(ParseMacText(text), std::nullopt) << text;
}

}  // namespace
}  // namespace quorvel

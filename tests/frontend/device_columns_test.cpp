/*
 * Tests natural text ordering and the device column table built on it. NaturalCompare is checked
 * for the orders it gives and for being a total order. DeviceSortsBefore is checked for each
 * column, with the MAC as the tie-break. The column list is checked for its headers, JSON keys,
 * value kinds and cell texts, in list order.
 */
#include "frontend/device_columns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// Maps a comparison result to -1, 0 or 1, so results of any size can be checked for antisymmetry;
// for example, Sign(-7) is -1.
int Sign(int order) {
    return (order > 0) - (order < 0);
}

// Each list in the order natural sorting gives; sorting it from any start
// (reversed, or turned by a place) gives it again.
TEST(NaturalCompareTest, SortsNumbersAsNumbersAndLettersAfterThem) {
    // Numbers compare by value, so 08 sorts after 7 and Dock 10 after Dock 2. This holds even past
    // 64 bits, where 18446744073709551615 sorts before one more. Letters compare without case
    // first, and on a tie the capital comes first, as in Rack before rack.
    const std::vector<std::vector<std::string>> orders{
        {"2.2.0", "2.2.1", "2.2.1b", "2.2.2", "2.10.0", "10.0"},
        {"Dock 1", "Dock 2", "Dock 10", "Dock 11"},
        {"alpha", "Beta", "gamma"},
        {"Rack", "rack", "rack 2", "Rack 10"},
        {"", "0", "00", "007", "7", "08", "9", "10"},
        {"v01", "v1", "v1a", "v1b", "v2"},
        {"18446744073709551615", "18446744073709551616", "99999999999999999999999",
         "100000000000000000000000"},
        // A number before any other character, and Latin-1 letters without case.
        {"Lab1", "Lab 1", "Lab-1", "Lab\xC9", "lab\xE9", "Lab\xFF"},
    };
    for (const auto& expected : orders) {
        // One start is reversed and the other rotated by one place, so the sort cannot pass just
        // by keeping its input.
        std::vector<std::vector<std::string>> starts{expected, expected};
        std::ranges::reverse(starts[0]);
        std::ranges::rotate(starts[1], starts[1].begin() + 1);
        for (auto& start : starts) {
            std::ranges::sort(start, [](const std::string& a, const std::string& b) {
                return NaturalCompare(a, b) < 0;
            });
            EXPECT_EQ(start, expected);
        }
    }
}

// A sort needs a strict weak order, or it may put one text in several places
// and give another order on each click; this one is total: only equal texts
// compare equal.
TEST(NaturalCompareTest, IsATotalOrderOnTrickyTexts) {
    // Includes embedded NULs, so the comparison must use the full length: a one-NUL text must
    // differ from the empty one.
    const std::vector<std::string> texts{"",
                                         "0",
                                         "00",
                                         "000123",
                                         "123",
                                         "a",
                                         "A",
                                         "b",
                                         "B",
                                         "a0",
                                         "a00",
                                         "2.2.1b",
                                         "2.2.1B",
                                         "2.2.1",
                                         "2.2.01",
                                         "2..2",
                                         "1a1",
                                         "1a01",
                                         "99999999999999999999999999999999",
                                         "099999999999999999999999999999999",
                                         "x18446744073709551616",
                                         "x18446744073709551615",
                                         "\xE9",
                                         "\xC9",
                                         "\xD7",
                                         "\xF7",
                                         "\xFF",
                                         "z",
                                         " ",
                                         "-1",
                                         std::string(1, '\0'),
                                         std::string("a\0b", 3)};
    // Checks that each text equals itself, that a against b is the opposite of b against a, that
    // only identical texts tie, and that the order is transitive over every triple of the 32
    // texts.
    for (const std::string& a : texts) {
        EXPECT_EQ(NaturalCompare(a, a), 0) << a;
        for (const std::string& b : texts) {
            const int ab = Sign(NaturalCompare(a, b));
            EXPECT_EQ(ab, -Sign(NaturalCompare(b, a))) << a << " | " << b;
            EXPECT_EQ(ab == 0, a == b) << a << " | " << b;
            for (const std::string& c : texts) {
                if (ab < 0 && NaturalCompare(b, c) < 0) {
                    EXPECT_LT(NaturalCompare(a, c), 0) << a << " | " << b << " | " << c;
                }
            }
        }
    }
}

// Position copies the name, so the name and position columns sort alike; the record address
// matches the address.
DeviceSnapshot Device(std::uint8_t macTail, const Ipv4Bytes& address, int ports, std::string name,
                      std::string version, bool password = false) {
    DeviceSnapshot device;
    device.mac = {0x02, 0x51, 0, 0, 0, macTail};
    device.address = address;
    device.recordAddress = address;
    device.portCount = ports;
    device.name = std::move(name);
    device.position = device.name;
    device.version = std::move(version);
    device.passwordSet = password;
    return device;
}

// Every column sorts the same devices into one order, whatever order they
// came in; equal cells fall back to the MAC.
TEST(DeviceSortsBeforeTest, EachColumnByItsOwnOrderTiesByMac) {
    const std::vector<DeviceSnapshot> devices{
        Device(6, {10, 0, 0, 100}, 16, "Dock 10", "2.2.1b"),
        Device(1, {10, 0, 0, 9}, 8, "dock 2", "2.10.0", true),
        Device(5, {9, 255, 255, 255}, 48, "Dock 1", "2.2.0"),
        Device(3, {10, 0, 0, 10}, 16, "Dock 11", "2.2.1"),
        Device(2, {192, 168, 0, 1}, 4, "Dock 2", "2.2.0", true),
        Device(4, {10, 0, 0, 10}, 32, "Bench", "2.2.2"),
    };
    struct Case {
        DeviceColumn column;
        std::vector<std::uint8_t> macs;
    };
    const Case cases[] = {
        {DeviceColumn::kName, {4, 5, 2, 1, 6, 3}},
        {DeviceColumn::kPosition, {4, 5, 2, 1, 6, 3}},
        {DeviceColumn::kPorts, {2, 1, 3, 6, 4, 5}},
        {DeviceColumn::kIp, {5, 1, 3, 4, 6, 2}},
        {DeviceColumn::kMac, {1, 2, 3, 4, 5, 6}},
        {DeviceColumn::kVersion, {2, 5, 3, 6, 4, 1}},
        {DeviceColumn::kPassword, {3, 4, 5, 6, 1, 2}},
    };
    for (const Case& test : cases) {
        const auto& header = ColumnDefinition(test.column).header;
        // Each column is sorted from both the given and the reversed order, and both must give the
        // same result.
        for (const bool reversed : {false, true}) {
            std::vector<DeviceSnapshot> sorted = devices;
            if (reversed)
                std::ranges::reverse(sorted);
            std::ranges::sort(sorted, [&test](const DeviceSnapshot& a, const DeviceSnapshot& b) {
                return DeviceSortsBefore(a, b, test.column);
            });
            std::vector<std::uint8_t> macs;
            for (const DeviceSnapshot& device : sorted)
                macs.push_back(device.mac[5]);
            EXPECT_EQ(macs, test.macs) << header;
        }
    }
}

// The table every listing reads: headers, JSON keys and cells in list order.
TEST(DeviceColumnsTest, HeadersKeysAndCellsInListOrder) {
    const DeviceSnapshot device =
        Device(0xAB, {10, 0, 0, 7}, 16, "Lab \xE9", "2.2.1b", /*password=*/true);
    struct Expected {
        DeviceColumn id;
        std::string_view header;
        std::string_view key;
        JsonValue json;
        std::string cell;
    };
    const Expected expected[] = {
        {DeviceColumn::kName, "Server Name", "name", JsonValue::kText, "Lab \xE9"},
        {DeviceColumn::kPosition, "Server Position", "position", JsonValue::kText, "Lab \xE9"},
        {DeviceColumn::kPorts, "Ports", "ports", JsonValue::kNumber, "16"},
        {DeviceColumn::kIp, "IP Address", "ip", JsonValue::kText, "10.0.0.7"},
        {DeviceColumn::kMac, "MAC Address", "mac", JsonValue::kText, "02-51-00-00-00-AB"},
        {DeviceColumn::kVersion, "Firmware Version", "firmware", JsonValue::kText, "2.2.1b"},
        {DeviceColumn::kPassword, "Password", "password", JsonValue::kFlag, "Y"},
    };
    // The expected table must have one row per column, so an added column fails here until its row
    // is written.
    ASSERT_EQ(std::size(expected), DeviceColumns().size());
    for (std::size_t i = 0; i < DeviceColumns().size(); ++i) {
        const DeviceColumnDefinition& definition = DeviceColumns()[i];
        EXPECT_EQ(definition.id, expected[i].id) << i;
        // ColumnDefinition returns the very entry held in DeviceColumns, not a copy.
        EXPECT_EQ(&ColumnDefinition(definition.id), &definition) << i;
        EXPECT_EQ(definition.header, expected[i].header);
        EXPECT_EQ(definition.jsonKey, expected[i].key);
        EXPECT_EQ(definition.json, expected[i].json) << definition.header;
        EXPECT_EQ(DeviceCell(device, definition.id), expected[i].cell) << definition.header;
        EXPECT_FALSE(definition.widestSample.empty()) << definition.header;
    }
    // A device without a password reads N, against the Y above.
    EXPECT_EQ(DeviceCell(Device(1, {10, 0, 0, 1}, 8, "", ""), DeviceColumn::kPassword), "N");
}

}  // namespace
}  // namespace quorvel

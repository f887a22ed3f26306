#include "cli/device_table_output.h"

#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "support/device_rows.h"

namespace quorvel::test {
namespace {

TEST(FormatDeviceTableText, AlignsColumnsByCharactersNotBytes) {
    const DeviceSnapshot devices[] = {
        DeviceRow("Alpha", "Rack 1", "16", "127.0.0.11", 1, "2.2.0", "N"),
        DeviceRow("Caf\xE9 Lobby Unit", "", "4", "10.0.0.200", 0xAB, "1.0", "Y"),
    };
    // "Café Lobby Unit" is 15 characters but 16 bytes.
    EXPECT_EQ(FormatDeviceTableText(devices),
              "Server Name      Server Position  Ports  IP Address  MAC Address        "
              "Firmware Version  Password\n"
              "Alpha            Rack 1           16     127.0.0.11  02-51-00-00-00-01  "
              "2.2.0             N\n"
              "Caf\xC3\xA9 Lobby Unit                   4      10.0.0.200  02-51-00-00-00-AB  "
              "1.0               Y\n");
}

TEST(FormatDeviceTableText, HostileTextsCannotReachTheTerminal) {
    const DeviceSnapshot devices[] = {DeviceRow(kHostileName, "\x1B]0;title\x07", "8", "127.0.0.12",
                                                2,
                                                "2.\x9D"
                                                "0",
                                                "N")};
    const std::string text = FormatDeviceTableText(devices);
    EXPECT_FALSE(HasTerminalControls(text)) << text;
    EXPECT_NE(text.find("Caf\xC3\xA9 ?[2J?1m L\xC3\xB6"), std::string::npos) << text;
    EXPECT_NE(text.find("?]0;title?"), std::string::npos) << text;
    EXPECT_NE(text.find("2.?0"), std::string::npos) << text;
}

TEST(FormatDeviceTableJson, PrintsOneObjectPerDeviceWithTwoSpaceIndent) {
    const DeviceSnapshot devices[] = {
        DeviceRow("Alpha", "Rack 1", "16", "127.0.0.11", 1, "2.2.0", "N"),
    };
    EXPECT_EQ(FormatDeviceTableJson(devices),
              "[\n"
              "  {\n"
              "    \"name\": \"Alpha\",\n"
              "    \"position\": \"Rack 1\",\n"
              "    \"ports\": 16,\n"
              "    \"ip\": \"127.0.0.11\",\n"
              "    \"mac\": \"02-51-00-00-00-01\",\n"
              "    \"firmware\": \"2.2.0\",\n"
              "    \"password\": false,\n"
              "    \"record_ip\": \"127.0.0.11\"\n"
              "  }\n"
              "]\n");
}

TEST(FormatDeviceTableJson, KeepsTableOrderAndTypes) {
    const DeviceSnapshot devices[] = {
        DeviceRow("B", "", "32", "127.0.0.12", 2, "2.2.0", "Y"),
        DeviceRow("A", "", "-1", "127.0.0.11", 1, "2.2.0", "N"),
    };
    const auto list = nlohmann::json::parse(FormatDeviceTableJson(devices));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["name"], "B");
    EXPECT_EQ(list[0]["ports"], 32);
    EXPECT_EQ(list[0]["password"], true);
    EXPECT_EQ(list[1]["name"], "A");
    EXPECT_EQ(list[1]["ports"], -1);
    EXPECT_EQ(list[1]["password"], false);
    // Where it answers from, and what its record names.
    EXPECT_EQ(list[1]["ip"], "127.0.0.11");
    EXPECT_EQ(list[1]["record_ip"], "127.0.0.11");
}

TEST(FormatDeviceTableJson, HostileTextsAreDecodedAndEscaped) {
    const DeviceSnapshot devices[] = {DeviceRow(kHostileName, "Salle \xE0 c\xF4t\xE9\x7F", "8",
                                                "127.0.0.12", 2,
                                                "2.\x85"
                                                "0",
                                                "N")};
    const std::string text = FormatDeviceTableJson(devices);
    EXPECT_FALSE(HasTerminalControls(text)) << text;

    const auto list = nlohmann::json::parse(text);
    EXPECT_EQ(list[0]["name"],
              "Caf\xC3\xA9 \x1B[2J\xC2\x9B"
              "1m L\xC3\xB6");
    EXPECT_EQ(list[0]["position"], "Salle \xC3\xA0 c\xC3\xB4t\xC3\xA9\x7F");
    EXPECT_EQ(list[0]["firmware"],
              "2.\xC2\x85"
              "0");
    // Readable letters stay letters rather than escapes.
    EXPECT_NE(text.find("Caf\xC3\xA9"), std::string::npos);
}

TEST(FormatDeviceTableJson, EmptyTableIsAnEmptyArray) {
    EXPECT_EQ(nlohmann::json::parse(FormatDeviceTableJson({})), nlohmann::json::array());
}

}  // namespace
}  // namespace quorvel::test

#include "cli/device_table_output.h"

#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "protocol/ipv4.h"

namespace quorvel {
namespace {

// A device as the list shows it, from the texts of its row.
DeviceSnapshot Device(std::string name, std::string position, const std::string& ports,
                      const std::string& ip, std::uint8_t macTail, std::string version,
                      const std::string& password) {
    DeviceSnapshot device;
    device.name = std::move(name);
    device.position = std::move(position);
    device.portCount = std::stoi(ports);
    device.address = ParseDottedAddress(ip).value();
    device.recordAddress = device.address;
    device.mac = {0x02, 0x51, 0x00, 0x00, 0x00, macTail};
    device.version = std::move(version);
    device.passwordSet = password == "Y";
    return device;
}

// A name as a hostile device might send it: Latin-1 letters, an escape
// sequence that would clear the screen, and a C1 control (CSI).
const std::string kHostileName =
    "Caf\xE9 \x1B[2J\x9B"
    "1m L\xF6";

bool HasTerminalControls(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte < 0x20 && byte != '\n') || byte == 0x7F)
            return true;
        // U+0080 to U+009F in UTF-8.
        if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F)
            return true;
    }
    return false;
}

TEST(Latin1ToUtf8, EveryByteBecomesTheCharacterOfTheSameValue) {
    EXPECT_EQ(Latin1ToUtf8("Rack 7"), "Rack 7");
    EXPECT_EQ(Latin1ToUtf8("Caf\xE9"), "Caf\xC3\xA9");
    EXPECT_EQ(Latin1ToUtf8(std::string("\x00\x7F\x80\xFF", 4)),
              std::string("\x00\x7F\xC2\x80\xC3\xBF", 6));

    std::string all;
    for (int byte = 0; byte < 256; ++byte)
        all += static_cast<char>(byte);
    // Valid UTF-8 whatever the input: the JSON library refuses anything else.
    EXPECT_NO_THROW(nlohmann::json(Latin1ToUtf8(all)).dump());
}

TEST(TerminalSafeText, ReplacesEveryControlCharacter) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"\x1B[31mred", "?[31mred"},
        {"a\tb\nc\rd", "a?b?c?d"},
        {std::string("x\x00y", 3), "x?y"},
        {"\x7F", "?"},
        {"\x80\x9B\x9F", "???"},
        {"\xA0\xC4\xFF", "\xC2\xA0\xC3\x84\xC3\xBF"},  // printable Latin-1 is kept
        {"Quorvel-1", "Quorvel-1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TerminalSafeText(c.input), c.expected) << testing::PrintToString(c.input);
}

TEST(DeviceTableSnapshot, TakesEveryEntryInTableOrder) {
    DeviceTable table;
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

TEST(FormatDeviceTableText, AlignsColumnsByCharactersNotBytes) {
    const DeviceSnapshot devices[] = {
        Device("Alpha", "Rack 1", "16", "127.0.0.11", 1, "2.2.0", "N"),
        Device("Caf\xE9 Lobby Unit", "", "4", "10.0.0.200", 0xAB, "1.0", "Y"),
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
    const DeviceSnapshot devices[] = {Device(kHostileName, "\x1B]0;title\x07", "8", "127.0.0.12", 2,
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
        Device("Alpha", "Rack 1", "16", "127.0.0.11", 1, "2.2.0", "N"),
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
        Device("B", "", "32", "127.0.0.12", 2, "2.2.0", "Y"),
        Device("A", "", "-1", "127.0.0.11", 1, "2.2.0", "N"),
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
    const DeviceSnapshot devices[] = {Device(kHostileName, "Salle \xE0 c\xF4t\xE9\x7F", "8",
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

TEST(FormatDeviceTableCsv, HeaderThenOneRecordPerDeviceWithCrlfLineEnds) {
    const DeviceSnapshot devices[] = {
        Device("Alpha", "Rack 1", "16", "127.0.0.11", 1, "2.2.0", "N"),
        Device("Caf\xE9, \"Lobby\"", "", "4", "10.0.0.200", 0xAB, "1.0", "Y"),
    };
    EXPECT_EQ(FormatDeviceTableCsv(devices),
              "Server Name,Server Position,Ports,IP Address,MAC Address,Firmware Version,"
              "Password\r\n"
              "Alpha,Rack 1,16,127.0.0.11,02-51-00-00-00-01,2.2.0,N\r\n"
              "\"Caf\xC3\xA9, \"\"Lobby\"\"\",,4,10.0.0.200,02-51-00-00-00-AB,1.0,Y\r\n");
}

TEST(FormatDeviceTableCsv, HostileTextsAreNeitherControlsNorFormulas) {
    struct Case {
        std::string_view name;
        std::string_view field;
    };
    const Case cases[] = {
        {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
        {"+1", "'+1"},
        {"-2+3", "'-2+3"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"a=b", "a=b"},
        {"line\r\nbreak", "line??break"},
        {"\x1B[2J\x9B", "?[2J?"},
    };
    for (const Case& c : cases) {
        const DeviceSnapshot devices[] = {
            Device(std::string(c.name), "", "1", "127.0.0.11", 1, "2.2.0", "N")};
        const std::string csv = FormatDeviceTableCsv(devices);
        const std::string record = csv.substr(csv.find("\r\n") + 2);
        EXPECT_EQ(record.substr(0, record.find(",,1,")), c.field) << c.name;
        EXPECT_FALSE(HasTerminalControls(record.substr(0, record.size() - 2))) << c.name;
    }
}

TEST(FormatDeviceTableCsv, EmptyTableIsTheHeaderAlone) {
    EXPECT_EQ(FormatDeviceTableCsv({}),
              "Server Name,Server Position,Ports,IP Address,MAC Address,Firmware Version,"
              "Password\r\n");
}

}  // namespace
}  // namespace quorvel

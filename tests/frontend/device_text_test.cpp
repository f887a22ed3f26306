#include "frontend/device_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "support/device_rows.h"

namespace quorvel::test {
namespace {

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

TEST(FormatDeviceTableCsv, HeaderThenOneRecordPerDeviceWithCrlfLineEnds) {
    const DeviceSnapshot devices[] = {
        DeviceRow("Alpha", "Rack 1", "16", "127.0.0.11", 1, "2.2.0", "N"),
        DeviceRow("Caf\xE9, \"Lobby\"", "", "4", "10.0.0.200", 0xAB, "1.0", "Y"),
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
            DeviceRow(std::string(c.name), "", "1", "127.0.0.11", 1, "2.2.0", "N")};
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
}  // namespace quorvel::test

// What the device commands read from the command line and from files.
#include <gtest/gtest.h>

#include "cli/device_selection.h"
#include "cli/password_input.h"
#include "cli/port_list.h"
#include "scratch_dir.h"

namespace quorvel {
namespace {

struct PortCase {
    const char* text;
    int highest;
    std::optional<std::uint32_t> mask;
};

class PortListTest : public testing::TestWithParam<PortCase> {};

TEST_P(PortListTest, GivesTheMaskOrRefuses) {
    const PortCase& c = GetParam();
    std::string error;
    EXPECT_EQ(ParsePortList(c.text, c.highest, error), c.mask) << c.text;
    EXPECT_EQ(error.empty(), c.mask.has_value()) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PortListTest,
    testing::Values(PortCase{"1,3", 16, 0x5}, PortCase{"16", 16, 0x8000},
                    PortCase{"1-4,9", 16, 0x10F}, PortCase{"3,1,3", 4, 0x5},
                    PortCase{"2-2", 4, 0x2}, PortCase{"1-32", 32, 0xFFFFFFFF},
                    PortCase{"32", 32, 0x80000000}, PortCase{"17", 16, std::nullopt},
                    PortCase{"1-17", 16, std::nullopt}, PortCase{"0", 16, std::nullopt},
                    PortCase{"33", 32, std::nullopt}, PortCase{"4-1", 16, std::nullopt},
                    PortCase{"", 16, std::nullopt}, PortCase{",1", 16, std::nullopt},
                    PortCase{"1,", 16, std::nullopt}, PortCase{"1,,3", 16, std::nullopt},
                    PortCase{"1-", 16, std::nullopt}, PortCase{"-1", 16, std::nullopt},
                    PortCase{"1-2-3", 16, std::nullopt}, PortCase{" 1", 16, std::nullopt},
                    PortCase{"1 ,3", 16, std::nullopt}, PortCase{"+1", 16, std::nullopt},
                    PortCase{"0x1", 16, std::nullopt}, PortCase{"a", 16, std::nullopt},
                    PortCase{"0001", 16, std::nullopt}, PortCase{"1", 0, std::nullopt}));

TEST(PortListMessages, SayWhatIsWrong) {
    std::string error;
    ParsePortList("1,,3", 16, error);
    EXPECT_EQ(error, "Invalid port list [1,,3]: give ports and ranges such as 1,3 or 1-4,9");
    ParsePortList("2,17", 16, error);
    EXPECT_EQ(error, "Port 17 is outside 1 to 16");
}

TEST(DeviceNameTest, AddressOrMacInEitherForm) {
    const auto address = ParseDeviceName("10.0.0.7");
    ASSERT_TRUE(address);
    EXPECT_EQ(address->address, (Ipv4Bytes{10, 0, 0, 7}));
    EXPECT_FALSE(address->mac);
    for (const char* text : {"00-1a-2B-3c-4D-5e", "00:1A:2B:3C:4D:5E"}) {
        const auto mac = ParseDeviceName(text);
        ASSERT_TRUE(mac) << text;
        EXPECT_EQ(mac->mac, (MacBytes{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}));
        EXPECT_FALSE(mac->address);
    }
    for (const char* text : {"", "0.0.0.0", "255.255.255.255", "10.0.0.256", "00-1A-2B-3C-4D",
                             "00-1A:2B-3C-4D-5E", "00-1A-2B-3C-4D-5G", "device"})
        EXPECT_FALSE(ParseDeviceName(text)) << text;
    EXPECT_EQ(InvalidDeviceMessage("00-1A-2B"), "Invalid MAC address [00-1A-2B]");
    EXPECT_EQ(InvalidDeviceMessage("10.0.0.256"), "Invalidate IP address [10.0.0.256]");
}

TEST(PasswordFileTest, FirstLineWithoutItsEnd) {
    test::ScratchDir scratch;
    std::string error;
    const struct {
        const char* content;
        const char* password;
    } cases[] = {{"pw-2\n", "pw-2"}, {"pw-2\r\nnext\n", "pw-2"}, {"no end", "no end"},
                 {"", ""},           {"\nsecond\n", ""},         {" spaced pw \n", " spaced pw "}};
    for (const auto& c : cases) {
        const auto file = scratch.WriteFile("pw", c.content);
        const auto password = ReadPasswordFile(file, error);
        ASSERT_TRUE(password) << error;
        EXPECT_EQ(password->Text(), c.password);
    }
    EXPECT_FALSE(ReadPasswordFile(scratch.Path() / "missing", error));
    EXPECT_EQ(error, "Cannot read the password file " + (scratch.Path() / "missing").string());
    EXPECT_FALSE(ReadPasswordFile(scratch.Path(), error));  // a folder
}

}  // namespace
}  // namespace quorvel

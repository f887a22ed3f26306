// The port lists of the kill-ports command, as an operator types them.
#include "frontend/port_list.h"

#include <gtest/gtest.h>

#include "support/case_name.h"

namespace quorvel {
namespace {

struct PortCase {
    const char* text;
    int highest;
    std::optional<std::uint32_t> mask;
};

void PrintTo(const PortCase& c, std::ostream* out) {
    *out << testing::PrintToString(std::string(c.text)) << " of " << c.highest << " ports";
}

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
                    PortCase{"0001", 16, std::nullopt}, PortCase{"1", 0, std::nullopt}),
    [](const testing::TestParamInfo<PortCase>& param) {
        return test::CaseName(param.param.text) + "Of" + std::to_string(param.param.highest);
    });

TEST(PortListMessages, SayWhatIsWrong) {
    std::string error;
    ParsePortList("1,,3", 16, error);
    EXPECT_EQ(error, "Invalid port list [1,,3]: give ports and ranges such as 1,3 or 1-4,9");
    ParsePortList("2,17", 16, error);
    EXPECT_EQ(error, "Port 17 is outside 1 to 16");
}

}  // namespace
}  // namespace quorvel

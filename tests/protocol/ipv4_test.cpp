#include "protocol/ipv4.h"

#include <gtest/gtest.h>

#include "support/case_name.h"

namespace quorvel {
namespace {

// One text, as the IP address prompt reads it (the classic notation, less
// 0.0.0.0 and 255.255.255.255) and as the command line reads it (four
// decimal numbers and nothing else).
struct AddressCase {
    const char* text;
    std::optional<Ipv4Bytes> prompt;
    std::optional<Ipv4Bytes> strict;
};

void PrintTo(const AddressCase& c, std::ostream* out) {
    *out << testing::PrintToString(std::string(c.text));
}

class AddressText : public testing::TestWithParam<AddressCase> {};

TEST_P(AddressText, ReadsAsEachParserSays) {
    const AddressCase& c = GetParam();
    EXPECT_EQ(ParseDeviceAddress(c.text), c.prompt) << c.text;
    EXPECT_EQ(ParseStrictAddress(c.text), c.strict) << c.text;
}

constexpr std::nullopt_t kNone = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Cases, AddressText,
    testing::Values(AddressCase{"192.168.1.10", Ipv4Bytes{192, 168, 1, 10},
                                Ipv4Bytes{192, 168, 1, 10}},
                    AddressCase{"127.0.0.11", Ipv4Bytes{127, 0, 0, 11}, Ipv4Bytes{127, 0, 0, 11}},
                    // The classic shorthand forms, which only the prompt takes.
                    AddressCase{"10.1.2", Ipv4Bytes{10, 1, 0, 2}, kNone},
                    AddressCase{"167772161", Ipv4Bytes{10, 0, 0, 1}, kNone},
                    AddressCase{"2130706433", Ipv4Bytes{127, 0, 0, 1}, kNone},
                    AddressCase{"0x0A.010.0.1", Ipv4Bytes{10, 8, 0, 1}, kNone},
                    AddressCase{"0x7f.1", Ipv4Bytes{127, 0, 0, 1}, kNone},
                    AddressCase{"1.2.3.010", Ipv4Bytes{1, 2, 3, 8}, kNone},
                    // A MAC address typed without separators: an octal
                    // number to the prompt, no address on the command line.
                    AddressCase{"025100000003", Ipv4Bytes{169, 0, 0, 3}, kNone},
                    // Addresses the prompt refuses but that are well formed.
                    AddressCase{"0.0.0.0", kNone, Ipv4Bytes{0, 0, 0, 0}},
                    AddressCase{"255.255.255.255", kNone, Ipv4Bytes{255, 255, 255, 255}},
                    // Neither.
                    AddressCase{"1.2.3.256", kNone, kNone}, AddressCase{"abc", kNone, kNone},
                    AddressCase{"", kNone, kNone}, AddressCase{"1.2.3.4 ", kNone, kNone},
                    AddressCase{" 1.2.3.4", kNone, kNone}, AddressCase{"1.2.3.4.5", kNone, kNone},
                    AddressCase{"1..3.4", kNone, kNone}, AddressCase{"08.1.1.1", kNone, kNone},
                    AddressCase{"+1.2.3.4", kNone, kNone},
                    AddressCase{"192.168.100.1000", kNone, kNone}),
    [](const testing::TestParamInfo<AddressCase>& param) {
        return test::CaseName(param.param.text);
    });

TEST(Ipv4, HostAddressesAreThoseADeviceCanHold) {
    for (const Ipv4Bytes address : {Ipv4Bytes{10, 0, 0, 1}, Ipv4Bytes{192, 168, 1, 255},
                                    Ipv4Bytes{223, 255, 255, 254}, Ipv4Bytes{1, 0, 0, 0}})
        EXPECT_TRUE(IsHostAddress(address)) << FormatIpv4(address);
    for (const Ipv4Bytes address :
         {Ipv4Bytes{0, 1, 2, 3}, Ipv4Bytes{127, 0, 0, 1}, Ipv4Bytes{224, 0, 0, 1},
          Ipv4Bytes{239, 255, 255, 255}, Ipv4Bytes{240, 0, 0, 1}, Ipv4Bytes{255, 255, 255, 255}})
        EXPECT_FALSE(IsHostAddress(address)) << FormatIpv4(address);
}

TEST(Ipv4, FormatsDottedDecimal) {
    EXPECT_EQ(FormatIpv4({10, 0, 200, 255}), "10.0.200.255");
    EXPECT_EQ(ParseDottedAddress("255.255.255.255"), kLimitedBroadcast);
}

}  // namespace
}  // namespace quorvel

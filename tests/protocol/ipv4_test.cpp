#include "protocol/ipv4.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

struct AddressCase {
    const char* text;
    std::optional<Ipv4Bytes> expected;
};

class DeviceAddress : public testing::TestWithParam<AddressCase> {};

TEST_P(DeviceAddress, ReadsTheClassicNotationAndRefusesTheRest) {
    EXPECT_EQ(ParseDeviceAddress(GetParam().text), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceAddress,
    testing::Values(AddressCase{"192.168.1.10", Ipv4Bytes{192, 168, 1, 10}},
                    AddressCase{"10.1.2", Ipv4Bytes{10, 1, 0, 2}},
                    AddressCase{"167772161", Ipv4Bytes{10, 0, 0, 1}},
                    AddressCase{"0x0A.010.0.1", Ipv4Bytes{10, 8, 0, 1}},
                    AddressCase{"127.0.0.11", Ipv4Bytes{127, 0, 0, 11}},
                    AddressCase{"0.0.0.0", std::nullopt},
                    AddressCase{"255.255.255.255", std::nullopt},
                    AddressCase{"1.2.3.256", std::nullopt}, AddressCase{"abc", std::nullopt},
                    AddressCase{"", std::nullopt}, AddressCase{"1.2.3.4 ", std::nullopt},
                    AddressCase{" 1.2.3.4", std::nullopt}, AddressCase{"1.2.3.4.5", std::nullopt},
                    AddressCase{"1..3.4", std::nullopt}, AddressCase{"08.1.1.1", std::nullopt},
                    AddressCase{"192.168.100.1000", std::nullopt}),
    [](const testing::TestParamInfo<AddressCase>& param) { return std::to_string(param.index); });

class StrictAddress : public testing::TestWithParam<AddressCase> {};

TEST_P(StrictAddress, TakesFourDecimalNumbersAndNothingElse) {
    EXPECT_EQ(ParseStrictAddress(GetParam().text), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StrictAddress,
    testing::Values(AddressCase{"192.168.1.10", Ipv4Bytes{192, 168, 1, 10}},
                    AddressCase{"0.0.0.0", Ipv4Bytes{0, 0, 0, 0}},
                    AddressCase{"255.255.255.255", Ipv4Bytes{255, 255, 255, 255}},
                    AddressCase{"1.2.3", std::nullopt}, AddressCase{"1.2.3.010", std::nullopt},
                    AddressCase{"0x7f.1", std::nullopt}, AddressCase{"2130706433", std::nullopt},
                    AddressCase{"025100000003", std::nullopt},
                    AddressCase{"1.2.3.256", std::nullopt}, AddressCase{"1.2.3.4.5", std::nullopt},
                    AddressCase{" 1.2.3.4", std::nullopt}, AddressCase{"1.2.3.4 ", std::nullopt},
                    AddressCase{"1..2.3", std::nullopt}, AddressCase{"+1.2.3.4", std::nullopt},
                    AddressCase{"", std::nullopt}));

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

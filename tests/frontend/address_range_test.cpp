#include "frontend/address_range.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

AddressRange Range(std::string_view text) {
    std::string refusal;
    const auto range = ParseAddressRange(text, refusal);
    EXPECT_TRUE(range) << text << ": " << refusal;
    return range.value_or(AddressRange{});
}

TEST(AddressRange, TakesNetworksAndSingleAddresses) {
    const struct {
        const char* text;
        std::size_t hosts;
        const char* first;
        const char* last;
        const char* shown;
    } cases[] = {
        {"10.20.0.0/22", 1022, "10.20.0.1", "10.20.3.254", "10.20.0.0/22"},
        {"10.20.0.7", 1, "10.20.0.7", "10.20.0.7", "10.20.0.7"},
        {"10.20.0.7/32", 1, "10.20.0.7", "10.20.0.7", "10.20.0.7"},
        {"10.20.0.6/31", 2, "10.20.0.6", "10.20.0.7", "10.20.0.6/31"},
        {"10.20.0.4/30", 2, "10.20.0.5", "10.20.0.6", "10.20.0.4/30"},
        {"127.0.0.0/24", 254, "127.0.0.1", "127.0.0.254", "127.0.0.0/24"},
        {"172.16.0.0/16", 65534, "172.16.0.1", "172.16.255.254", "172.16.0.0/16"},
        {"223.255.255.0/24", 254, "223.255.255.1", "223.255.255.254", "223.255.255.0/24"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const AddressRange range = Range(c.text);
        std::vector<Ipv4Bytes> hosts;
        range.AppendHosts(hosts);
        ASSERT_EQ(hosts.size(), c.hosts);
        EXPECT_EQ(range.HostCount(), c.hosts);
        EXPECT_EQ(FormatIpv4(hosts.front()), c.first);
        EXPECT_EQ(FormatIpv4(hosts.back()), c.last);
        EXPECT_EQ(range.Text(), c.shown);
    }
}

TEST(AddressRange, RefusesWhatMakesNoSenseInTheOperatorsWords) {
    const struct {
        const char* text;
        const char* refusal;
    } cases[] = {
        {"",
         "'' is not an address range: give an address such as 10.20.0.7 or a network such "
         "as 10.20.0.0/22"},
        {"10.20.0/22",
         "'10.20.0/22' is not an address range: give an address such as "
         "10.20.0.7 or a network such as 10.20.0.0/22"},
        {"10.20.0.0 /22",
         "'10.20.0.0 /22' is not an address range: give an address such as "
         "10.20.0.7 or a network such as 10.20.0.0/22"},
        {"eth0",
         "'eth0' is not an address range: give an address such as 10.20.0.7 or a "
         "network such as 10.20.0.0/22"},
        {"10.20.0.0/33",
         "'10.20.0.0/33': the prefix length after the / must be a number from 0 "
         "to 32"},
        {"10.20.0.0/",
         "'10.20.0.0/': the prefix length after the / must be a number from 0 to "
         "32"},
        {"10.20.0.0/-1",
         "'10.20.0.0/-1': the prefix length after the / must be a number from 0 "
         "to 32"},
        {"10.20.0.0/22/24",
         "'10.20.0.0/22/24': the prefix length after the / must be a number "
         "from 0 to 32"},
        {"10.20.1.0/22",
         "10.20.1.0/22 is not a network's first address (its host bits are "
         "set): the network is 10.20.0.0/22"},
        {"10.0.0.0/8",
         "10.0.0.0/8 holds 16777216 addresses; a search asks 65536 at most (a "
         "/16): give smaller ranges"},
        {"0.0.0.0/0",
         "0.0.0.0/0 holds 4294967296 addresses; a search asks 65536 at most (a "
         "/16): give smaller ranges"},
        {"0.0.0.0", "0.0.0.0 lies in 0.0.0.0/8, where no device can be"},
        {"0.1.0.0/16", "0.1.0.0/16 lies in 0.0.0.0/8, where no device can be"},
        {"224.0.0.0/24",
         "224.0.0.0/24 is a multicast range: devices answer at their own "
         "addresses only"},
        {"239.255.255.250",
         "239.255.255.250 is a multicast range: devices answer at their own "
         "addresses only"},
        {"240.0.0.0/16",
         "240.0.0.0/16 lies in the reserved range 240.0.0.0/4, where no device "
         "can be"},
        {"255.255.255.255",
         "255.255.255.255 is the broadcast address, not a device's: the "
         "search broadcasts without a range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string refusal;
        EXPECT_FALSE(ParseAddressRange(c.text, refusal));
        EXPECT_EQ(refusal, c.refusal);
    }
}

TEST(AddressRange, RangesAreAskedInTheOrderGivenEachAddressOnceUpToASixteenInAll) {
    std::string refusal;
    const std::vector<AddressRange> overlapping{Range("10.20.0.8/30"), Range("10.20.0.0/28"),
                                                Range("10.20.0.9"), Range("192.168.5.1")};
    const auto hosts = RangeHosts(overlapping, refusal);
    ASSERT_TRUE(hosts) << refusal;
    std::vector<std::string> texts;
    for (const auto& host : *hosts)
        texts.push_back(FormatIpv4(host));
    EXPECT_EQ(texts, (std::vector<std::string>{"10.20.0.9", "10.20.0.10", "10.20.0.1", "10.20.0.2",
                                               "10.20.0.3", "10.20.0.4", "10.20.0.5", "10.20.0.6",
                                               "10.20.0.7", "10.20.0.8", "10.20.0.11", "10.20.0.12",
                                               "10.20.0.13", "10.20.0.14", "192.168.5.1"}));
    EXPECT_EQ(RangesText(overlapping), "10.20.0.8/30, 10.20.0.0/28, 10.20.0.9, 192.168.5.1");

    // A /16 given many times is one /16; a /16 and one address more are too many.
    const std::vector<AddressRange> sixteen(20, Range("10.20.0.0/16"));
    ASSERT_TRUE(RangeHosts(sixteen, refusal)) << refusal;
    EXPECT_EQ(RangeHosts(sixteen, refusal)->size(), 65534u);
    const std::vector<AddressRange> tooMany{Range("10.20.0.0/16"), Range("10.21.0.0/30"),
                                            Range("10.22.0.0/31")};
    EXPECT_FALSE(RangeHosts(tooMany, refusal));
    EXPECT_EQ(refusal,
              "The ranges hold more than 65536 addresses in all: a search asks that many at "
              "most (a /16)");
    std::vector<AddressRange> spread;
    for (int i = 0; i < 300; ++i)
        spread.push_back(Range("10." + std::to_string(i % 200) + ".0.0/16"));
    EXPECT_FALSE(RangeHosts(spread, refusal));
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

TEST(AddressRange, RequestsThatCouldNotLeaveAreCountedWithTheReasonWhenNoneCould) {
    EXPECT_EQ(RangeRequestsUnsentMessage(3, 1022, {}),
              "3 of 1022 requests of the range search could not be sent");
    EXPECT_EQ(
        RangeRequestsUnsentMessage(4, 4, std::make_error_code(std::errc::network_unreachable)),
        "4 of 4 requests of the range search could not be sent: Network is unreachable");
}

}  // namespace
}  // namespace quorvel

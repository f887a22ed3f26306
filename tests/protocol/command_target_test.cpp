/*
 * Tests how a command's target is picked from the device table and whether a reply speaks for that
 * device. FindCommandTarget takes the table, the device's MAC and its address kAddress, and
 * returns an optional entry index together with whether to reach the device by broadcast.
 * ReplyNamesDevice reads the MAC and address out of a reply buffer and decides whether that reply
 * belongs to the device. TableOf inserts rows in order through UpsertDevice, so a row's position
 * in a case is its expected index.
 */
#include "protocol/command_target.h"

#include <gtest/gtest.h>

#include <vector>

#include "protocol/command_layout.h"
#include "support/device_replies.h"
#include "support/exchange_values.h"

namespace quorvel {
namespace {

using test::kAddress;
using test::kNewAddress;
using test::MakeRecord;

// kOtherAddress marks entries whose address does not match. kDeviceTail is the last MAC byte of
// the device being looked for.
constexpr Ipv4Bytes kOtherAddress{10, 0, 0, 8};
constexpr std::uint8_t kDeviceTail = 0x77;

// One table entry: the last byte of its MAC, the address it is stored under, and whether a
// broadcast search found it.
struct Row {
    std::uint8_t macTail;
    Ipv4Bytes ip;
    bool foundByBroadcast;
};

struct LookupCase {
    const char* what;
    std::vector<Row> rows;
    std::optional<int> index;
    bool broadcast;
};

void PrintTo(const LookupCase& c, std::ostream* out) {
    *out << c.what;
}

// Each row goes through UpsertDevice with its own foundByBroadcast flag, which later decides the
// broadcast result when that entry is chosen.
DeviceTable TableOf(const std::vector<Row>& rows) {
    DeviceTable table;
    for (const Row& row : rows)
        table.UpsertDevice(MakeRecord("D", row.macTail, row.ip), row.foundByBroadcast);
    return table;
}

class FindCommandTargetTest : public testing::TestWithParam<LookupCase> {};

TEST_P(FindCommandTargetTest, TakesTheEntryAndAddressing) {
    const LookupCase& c = GetParam();
    const DeviceTable table = TableOf(c.rows);
    // The looked-for MAC is built the same way as the rows, so a row whose macTail is kDeviceTail
    // matches it.
    const MacBytes mac = MakeRecord("D", kDeviceTail, kAddress).MacAddress;
    const CommandTarget target = FindCommandTarget(table, mac, kAddress);
    // index is empty when nothing matches. broadcast is the chosen entry's foundByBroadcast flag,
    // and false when there is no entry.
    EXPECT_EQ(target.index, c.index);
    EXPECT_EQ(target.broadcast, c.broadcast);
}

// The cases fix the rule. A MAC match wins even over an earlier address match. Otherwise, among
// entries at kAddress, the first one found by broadcast is taken, or else the last one. With no
// match the index is empty and the command is unicast.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindCommandTargetTest,
    testing::Values(LookupCase{"EmptyTableIsUnicast", {}, std::nullopt, false},
                    LookupCase{"UnrelatedEntriesAreUnicast",
                               {{1, kOtherAddress, true}, {2, kOtherAddress, false}},
                               std::nullopt,
                               false},
                    LookupCase{"MacFoundByBroadcast",
                               {{1, kOtherAddress, false}, {kDeviceTail, kOtherAddress, true}},
                               1,
                               true},
                    LookupCase{"MacFoundByUnicast", {{kDeviceTail, kAddress, false}}, 0, false},
                    LookupCase{"MacWinsOverAnEarlierBroadcastAddressMatch",
                               {{1, kAddress, true}, {kDeviceTail, kOtherAddress, false}},
                               1,
                               false},
                    LookupCase{"AddressOnlyUnicastThenBroadcastTakesTheBroadcastOne",
                               {{1, kAddress, false}, {2, kAddress, true}},
                               1,
                               true},
                    LookupCase{"AddressOnlyBroadcastThenUnicastKeepsTheFirst",
                               {{1, kAddress, true}, {2, kAddress, false}},
                               0,
                               true},
                    LookupCase{
                        "AddressOnlyAllUnicastTakesTheLast",
                        {{1, kAddress, false}, {2, kAddress, false}, {3, kOtherAddress, true}},
                        1,
                        false},
                    LookupCase{"ABroadcastMatchIsNotReplacedByALaterUnicastOne",
                               {{1, kAddress, false}, {2, kAddress, true}, {3, kAddress, false}},
                               1,
                               true}),
    [](const testing::TestParamInfo<LookupCase>& param) { return param.param.what; });

// replyAddress is written into the reply; withNewAddress passes kNewAddress as the other
// acceptable address, as a SetIp would. taken is the expected verdict.
struct IdentityCase {
    const char* what;
    bool broadcast;
    bool sameMac;
    Ipv4Bytes replyAddress;
    bool withNewAddress;
    bool taken;
};

void PrintTo(const IdentityCase& c, std::ostream* out) {
    *out << c.what;
}

class ReplyNamesDeviceTest : public testing::TestWithParam<IdentityCase> {};

TEST_P(ReplyNamesDeviceTest, DecidesByMacThenByAddress) {
    const IdentityCase& c = GetParam();
    const MacBytes mac{2, 0x51, 0, 0, 0, kDeviceTail};
    // The reply is zero except for its MAC and address, so the verdict can rest only on those two
    // fields.
    std::vector<std::uint8_t> reply(kCommandReplySize, 0);
    const MacBytes replyMac = c.sameMac ? mac : MacBytes{2, 0x51, 0, 0, 0, 1};
    std::copy(replyMac.begin(), replyMac.end(), reply.begin() + kMessageMacOffset);
    std::copy(c.replyAddress.begin(), c.replyAddress.end(), reply.begin() + kMessageAddressOffset);
    // The new address is offered only in the withNewAddress cases; otherwise ReplyNamesDevice gets
    // nullopt.
    const auto other = c.withNewAddress ? std::optional<Ipv4Bytes>(kNewAddress) : std::nullopt;
    EXPECT_EQ(ReplyNamesDevice(reply, mac, kAddress, c.broadcast, other), c.taken);
}

// The same MAC is taken in either mode. Under broadcast a different MAC is never taken, even at
// the device's own or new address. Under unicast a different MAC is taken at kAddress, or at
// kNewAddress when it was passed, and refused anywhere else.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyNamesDeviceTest,
    testing::Values(
        IdentityCase{"BroadcastSameMac", true, true, kOtherAddress, false, true},
        IdentityCase{"BroadcastOtherMacOwnAddress", true, false, kAddress, false, false},
        IdentityCase{"BroadcastOtherMacNewAddress", true, false, kNewAddress, true, false},
        IdentityCase{"UnicastSameMac", false, true, kOtherAddress, false, true},
        IdentityCase{"UnicastOtherMacOwnAddress", false, false, kAddress, false, true},
        IdentityCase{"UnicastOtherMacOtherAddress", false, false, kOtherAddress, false, false},
        IdentityCase{"UnicastOtherMacNewAddressOfASetIp", false, false, kNewAddress, true, true},
        IdentityCase{"UnicastOtherMacNewAddressOtherwise", false, false, kNewAddress, false,
                     false}),
    [](const testing::TestParamInfo<IdentityCase>& param) { return param.param.what; });

}  // namespace
}  // namespace quorvel

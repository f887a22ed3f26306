#include "simulator/command_responder.h"

#include <gtest/gtest.h>

#include "protocol/byte_order.h"
#include "support/command_requests.h"
#include "support/loopback_broadcast.h"
#include "support/loopback_fleet.h"
#include "support/test_secret.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using test::AddressArgument;
using test::CommandRequestBytes;
using test::kLoopbackBroadcast;
using test::LoginRequestBytes;
using test::TestSecret;

constexpr Ipv4Bytes kAddressA{127, 0, 0, 11};
constexpr Ipv4Bytes kAddressB{127, 0, 0, 12};
constexpr Ipv4Bytes kNewAddress{127, 0, 0, 40};
constexpr auto kRebootTime = 3000ms;

// Device number, at 127.0.0.<10 + number>.
DeviceConfig Device(std::uint8_t number, std::string password, DeviceFaults faults = {}) {
    DeviceConfig config = test::NumberedDevice(number, std::move(password));
    config.faults = faults;
    return config;
}

DeviceFaults With(bool DeviceFaults::*fault) {
    DeviceFaults faults;
    faults.*fault = true;
    return faults;
}

template <std::size_t N>
std::array<std::uint8_t, N> Bytes(const std::vector<std::uint8_t>& datagram, std::size_t offset) {
    std::array<std::uint8_t, N> bytes{};
    std::copy_n(datagram.begin() + static_cast<std::ptrdiff_t>(offset), N, bytes.begin());
    return bytes;
}

// A fleet of two: A with a password, B without.
class CommandResponderTest : public testing::Test {
protected:
    void SetUp() override { Fleet({}, {}); }

    void Fleet(DeviceFaults faultsA, DeviceFaults faultsB) {
        devices_.clear();
        devices_.emplace_back(Device(1, "pw-a", faultsA));
        devices_.emplace_back(Device(2, "", faultsB));
    }

    const MacBytes& Mac(std::size_t i) const { return devices_[i].Config().mac; }

    ServedRequest Serve(const std::vector<std::uint8_t>& request, const Ipv4Bytes& destination,
                        std::chrono::milliseconds later = 0ms) {
        return ServeCommandRequest(request, destination, devices_, now_ + later, kRebootTime,
                                   TestSecret());
    }

    // The one answer of device i, or nothing when no device answered.
    std::optional<std::vector<std::uint8_t>> AnswerOf(const ServedRequest& served,
                                                      std::size_t i) const {
        EXPECT_TRUE(served.wellFormed);
        for (const auto& answer : served.answers) {
            if (answer.device == i)
                return answer.datagrams.back();
        }
        return std::nullopt;
    }

    std::optional<Ticket> Login(std::size_t i, std::string_view password) {
        const auto answer =
            AnswerOf(Serve(LoginRequestBytes(Mac(i), devices_[i].Address(), password, MakeNonce(),
                                             false, TestSecret()),
                           devices_[i].Address()),
                     i);
        if (!answer || answer->size() != kLoginReplySize || (*answer)[1] != RSP_LOGIN_OK)
            return std::nullopt;
        return Bytes<kTicketSize>(*answer, kLoginTicketOffset);
    }

    std::vector<std::uint8_t> Command(std::size_t i, MessageType type, std::string_view password,
                                      const Ticket& ticket, std::uint32_t argument = 0) {
        return CommandRequestBytes(type, Mac(i), devices_[i].Address(), password, MakeNonce(),
                                   ticket, argument, false, TestSecret());
    }

    DeviceStatus Status(std::size_t i, std::chrono::milliseconds later = 0ms) const {
        return devices_[i].Status(now_ + later);
    }

    std::vector<VirtualDevice> devices_;
    const VirtualDevice::TimePoint now_ = std::chrono::steady_clock::now();
};

TEST_F(CommandResponderTest, ParsesOnlyWholeSealedRequests) {
    const Nonce nonce = MakeNonce();
    const auto login = LoginRequestBytes(Mac(0), kAddressA, "pw-a", nonce, true, TestSecret());
    const auto parsed = DecodeLoginRequest(login, TestSecret());
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->broadcastFlag);
    EXPECT_EQ(parsed->mac, Mac(0));
    EXPECT_EQ(parsed->address, kAddressA);
    EXPECT_EQ(parsed->nonce, nonce);
    EXPECT_EQ(parsed->proof, PasswordProof("pw-a", nonce, TestSecret()));

    const Ticket ticket{9, 8, 7};
    const auto kill = CommandRequestBytes(REQ_KILL_PORTS, Mac(0), kAddressA, "pw-a", nonce, ticket,
                                          0x8005, false, TestSecret());
    const auto command = DecodeCommandRequest(kill, TestSecret());
    ASSERT_TRUE(command);
    EXPECT_EQ(command->type, REQ_KILL_PORTS);
    EXPECT_FALSE(command->broadcastFlag);
    EXPECT_EQ(command->ticket, ticket);
    EXPECT_EQ(command->portMask, 0x8005u);
    const auto setIp =
        DecodeCommandRequest(CommandRequestBytes(REQ_SET_IP, Mac(0), kAddressA, "", nonce, ticket,
                                                 AddressArgument(kNewAddress), false, TestSecret()),
                             TestSecret());
    ASSERT_TRUE(setIp);
    EXPECT_EQ(setIp->newAddress, kNewAddress);

    const auto reboot = CommandRequestBytes(REQ_REBOOT, Mac(0), kAddressA, "", nonce, ticket, 0,
                                            false, TestSecret());
    for (auto request : {login, kill, reboot}) {
        auto longer = request;
        longer.push_back(0);
        auto shorter = request;
        shorter.pop_back();
        auto damaged = request;
        damaged[20] ^= 1;
        auto retyped = request;  // a reboot's length with another command's type
        retyped[1] = request[1] == REQ_REBOOT ? REQ_KILL_PORTS : REQ_REBOOT;
        SealDatagram(retyped, TestSecret());
        for (const auto& bad : {longer, shorter, damaged, retyped}) {
            EXPECT_FALSE(DecodeLoginRequest(bad, TestSecret()));
            EXPECT_FALSE(DecodeCommandRequest(bad, TestSecret()));
            EXPECT_FALSE(Serve(bad, kAddressA).wellFormed);
        }
    }
}

struct ConcernCase {
    const char* what;
    bool flag;
    bool sameMac;
    Ipv4Bytes named;
    Ipv4Bytes destination;
    bool concerned;
};

void PrintTo(const ConcernCase& c, std::ostream* out) {
    *out << c.what;
}

class RequestConcernsDeviceTest : public testing::TestWithParam<ConcernCase> {};

TEST_P(RequestConcernsDeviceTest, ByFlagMacAndAddress) {
    const ConcernCase& c = GetParam();
    const MacBytes mac{2, 0x51, 0, 0, 0, 1};
    const MacBytes named = c.sameMac ? mac : MacBytes{2, 0x51, 0, 0, 0, 9};
    EXPECT_EQ(RequestConcernsDevice(c.flag, named, c.named, c.destination, mac, kAddressA),
              c.concerned);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RequestConcernsDeviceTest,
    testing::Values(
        ConcernCase{"FlagAndMac", true, true, kNewAddress, kLoopbackBroadcast, true},
        ConcernCase{"FlagAndMacAnywhere", true, true, kNewAddress, kAddressB, true},
        ConcernCase{"FlagOtherMacOwnAddress", true, false, kAddressA, kLoopbackBroadcast, false},
        ConcernCase{"UnicastMac", false, true, kNewAddress, kAddressA, true},
        ConcernCase{"UnicastOtherMacOwnAddress", false, false, kAddressA, kAddressA, true},
        ConcernCase{"UnicastOtherMacOtherAddress", false, false, kAddressB, kAddressA, false},
        ConcernCase{"UnicastElsewhere", false, true, kAddressA, kAddressB, false},
        ConcernCase{"UnflaggedBroadcast", false, true, kAddressA, kLoopbackBroadcast, false}),
    [](const testing::TestParamInfo<ConcernCase>& param) { return param.param.what; });

TEST_F(CommandResponderTest, LoginIsGrantedForTheRightPasswordOnly) {
    const Nonce nonce = MakeNonce();
    const auto granted = AnswerOf(
        Serve(LoginRequestBytes(Mac(0), kAddressA, "pw-a", nonce, false, TestSecret()), kAddressA),
        0);
    ASSERT_TRUE(granted);
    ASSERT_EQ(granted->size(), kLoginReplySize);
    EXPECT_EQ((*granted)[1], RSP_LOGIN_OK);
    EXPECT_EQ(Bytes<6>(*granted, 4), Mac(0));
    EXPECT_EQ(Bytes<4>(*granted, 12), kAddressA);
    EXPECT_EQ(Bytes<16>(*granted, 16), nonce);
    EXPECT_TRUE(DigestMatches(*granted, TestSecret()));

    for (const char* wrong : {"", "pw-A", "pw-a "}) {
        const auto denied =
            AnswerOf(Serve(LoginRequestBytes(Mac(0), kAddressA, wrong, nonce, false, TestSecret()),
                           kAddressA),
                     0);
        ASSERT_TRUE(denied);
        ASSERT_EQ(denied->size(), kCommandReplySize);
        EXPECT_EQ((*denied)[1], RSP_DENIED);
        EXPECT_EQ(Bytes<16>(*denied, 16), nonce);
        EXPECT_TRUE(DigestMatches(*denied, TestSecret()));
    }
    EXPECT_TRUE(Login(1, ""));  // no password: the empty one
    EXPECT_FALSE(Login(1, "anything"));
}

TEST_F(CommandResponderTest, TicketsAreFreshAndEachServesOneCommand) {
    const auto first = Login(0, "pw-a");
    const auto second = Login(0, "pw-a");
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);

    const auto kill = [&](std::size_t i, const Ticket& ticket, const char* password) {
        const auto answer = AnswerOf(
            Serve(Command(i, REQ_KILL_PORTS, password, ticket, 0x5), devices_[i].Address()), i);
        return answer ? (*answer)[1] : 0;
    };
    EXPECT_EQ(kill(0, Ticket{1, 2, 3}, "pw-a"), RSP_DENIED);  // never issued
    EXPECT_EQ(kill(0, *first, "wrong"), RSP_DENIED);
    EXPECT_EQ(kill(0, *first, "pw-a"), RSP_DENIED);  // spent on the refused command
    EXPECT_EQ(Status(0).commandsCarriedOut, 0u);
    EXPECT_EQ(kill(0, *second, "pw-a"), RSP_DONE);
    EXPECT_EQ(Status(0).killedPorts, 0x5u);
    EXPECT_EQ(kill(0, *second, "pw-a"), RSP_DENIED);  // already served one

    // A ticket of one device opens no other.
    const auto ofB = Login(1, "");
    ASSERT_TRUE(ofB);
    EXPECT_EQ(kill(0, *ofB, "pw-a"), RSP_DENIED);
    EXPECT_EQ(Status(0).commandsCarriedOut, 1u);
}

TEST_F(CommandResponderTest, ResendsGetTheSameAnswerAndActOnce) {
    const auto login =
        LoginRequestBytes(Mac(0), kAddressA, "pw-a", MakeNonce(), false, TestSecret());
    const auto grant = AnswerOf(Serve(login, kAddressA), 0);
    ASSERT_TRUE(grant);
    EXPECT_EQ(AnswerOf(Serve(login, kAddressA), 0), grant);
    const Ticket ticket = Bytes<kTicketSize>(*grant, kLoginTicketOffset);

    const auto setIp = Command(0, REQ_SET_IP, "pw-a", ticket, AddressArgument(kNewAddress));
    const auto done = AnswerOf(Serve(setIp, kAddressA), 0);
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)[1], RSP_DONE);
    // The copy still goes to the old address, where the device is no more.
    EXPECT_EQ(AnswerOf(Serve(setIp, kAddressA), 0), done);
    EXPECT_EQ(AnswerOf(Serve(setIp, kAddressA), 0), done);
    EXPECT_EQ(Status(0).commandsCarriedOut, 1u);
    EXPECT_EQ(Status(0).address, kNewAddress);
}

TEST_F(CommandResponderTest, SetIpMovesTheDeviceAndItsRecord) {
    const auto ticket = Login(1, "");
    ASSERT_TRUE(ticket);
    const auto done = AnswerOf(
        Serve(Command(1, REQ_SET_IP, "", *ticket, AddressArgument(kNewAddress)), kAddressB), 1);
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)[1], RSP_DONE);
    EXPECT_EQ(Bytes<4>(*done, 12), kNewAddress);
    EXPECT_EQ(devices_[1].Address(), kNewAddress);
    EXPECT_EQ(devices_[1].Record().IpAddress, kNewAddress);
    EXPECT_EQ(DecodeDeviceRecord(devices_[1].RecordWire()).IpAddress, kNewAddress);

    // Reached at the new address only.
    const auto loginAt = [&](const Ipv4Bytes& address) {
        return AnswerOf(
                   Serve(LoginRequestBytes(Mac(1), address, "", MakeNonce(), false, TestSecret()),
                         address),
                   1)
            .has_value();
    };
    EXPECT_FALSE(loginAt(kAddressB));
    EXPECT_TRUE(loginAt(kNewAddress));
}

TEST_F(CommandResponderTest, SetIpRefusesAnAddressNoDeviceCanHold) {
    for (const Ipv4Bytes bad :
         {Ipv4Bytes{0, 0, 0, 0}, Ipv4Bytes{255, 255, 255, 255}, Ipv4Bytes{127, 0, 0, 255}}) {
        const auto ticket = Login(1, "");
        ASSERT_TRUE(ticket);
        const auto answer = AnswerOf(
            Serve(Command(1, REQ_SET_IP, "", *ticket, AddressArgument(bad)), kAddressB), 1);
        ASSERT_TRUE(answer);
        EXPECT_EQ((*answer)[1], RSP_DENIED);
        EXPECT_EQ(devices_[1].Address(), kAddressB);
    }
}

TEST_F(CommandResponderTest, RebootIsAnsweredThenSilentThenTheDeviceComesBackAsConfigured) {
    auto ticket = Login(0, "pw-a");
    ASSERT_TRUE(ticket);
    ASSERT_TRUE(AnswerOf(
        Serve(Command(0, REQ_SET_IP, "pw-a", *ticket, AddressArgument(kNewAddress)), kAddressA),
        0));
    const auto spare = Login(0, "pw-a");  // issued before the reboot
    ticket = Login(0, "pw-a");
    ASSERT_TRUE(ticket && spare);
    const auto reboot = Command(0, REQ_REBOOT, "pw-a", *ticket);
    const auto done = AnswerOf(Serve(reboot, kNewAddress), 0);
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)[1], RSP_DONE);
    EXPECT_EQ(Bytes<4>(*done, 12), kNewAddress);

    EXPECT_TRUE(Status(0, 2999ms).rebooting);
    const auto login =
        LoginRequestBytes(Mac(0), kAddressA, "pw-a", MakeNonce(), true, TestSecret());
    EXPECT_FALSE(AnswerOf(Serve(login, kLoopbackBroadcast, 2999ms), 0));
    EXPECT_FALSE(AnswerOf(Serve(reboot, kNewAddress, 2999ms), 0));

    EXPECT_FALSE(Status(0, 3000ms).rebooting);
    EXPECT_EQ(Status(0, 3000ms).address, kAddressA);
    EXPECT_EQ(devices_[0].Record().IpAddress, kAddressA);
    EXPECT_TRUE(AnswerOf(Serve(login, kLoopbackBroadcast, 3000ms), 0));
    // The restart forgot the tickets issued before it.
    const auto stale =
        AnswerOf(Serve(Command(0, REQ_KILL_PORTS, "pw-a", *spare, 1), kAddressA, 3001ms), 0);
    ASSERT_TRUE(stale);
    EXPECT_EQ((*stale)[1], RSP_DENIED);
    EXPECT_EQ(Status(0, 3001ms).commandsCarriedOut, 2u);
}

TEST_F(CommandResponderTest, BroadcastFlagReachesTheDeviceByMacAlone) {
    const auto login =
        LoginRequestBytes(Mac(1), {192, 168, 77, 5}, "", MakeNonce(), true, TestSecret());
    const ServedRequest served = Serve(login, kLoopbackBroadcast);
    ASSERT_EQ(served.answers.size(), 1u);
    EXPECT_EQ(served.answers[0].device, 1u);
    EXPECT_EQ(std::string(served.kind), "login");
}

TEST_F(CommandResponderTest, LoginAndCommandRefusalFaults) {
    Fleet(With(&DeviceFaults::denyLogin), With(&DeviceFaults::denyCommand));
    EXPECT_FALSE(Login(0, "pw-a"));
    const auto ticket = Login(1, "");
    ASSERT_TRUE(ticket);
    const auto answer = AnswerOf(Serve(Command(1, REQ_KILL_PORTS, "", *ticket, 1), kAddressB), 1);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)[1], RSP_DENIED);
    EXPECT_EQ(Status(1).commandsCarriedOut, 0u);
    EXPECT_EQ(Status(1).killedPorts, 0u);
}

TEST_F(CommandResponderTest, CommandReplyTypeFaultAnswersWithThatTypeAndDoesNothing) {
    DeviceFaults faults;
    faults.commandReplyType = 4;
    Fleet({}, faults);
    const auto ticket = Login(1, "");
    ASSERT_TRUE(ticket);
    const auto answer = AnswerOf(
        Serve(Command(1, REQ_SET_IP, "", *ticket, AddressArgument(kNewAddress)), kAddressB), 1);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->size(), kCommandReplySize);
    EXPECT_EQ((*answer)[1], 4);
    EXPECT_TRUE(DigestMatches(*answer, TestSecret()));
    EXPECT_EQ(devices_[1].Address(), kAddressB);
}

TEST_F(CommandResponderTest, DropFirstLosesThatManyRequestsOfTheDevice) {
    DeviceFaults faults;
    faults.dropFirst = 2;
    Fleet(faults, {});
    EXPECT_FALSE(Login(0, "pw-a"));
    EXPECT_TRUE(Login(1, ""));  // another device's requests do not count
    EXPECT_FALSE(Login(0, "pw-a"));
    EXPECT_TRUE(Login(0, "pw-a"));
}

TEST_F(CommandResponderTest, SilentDeviceNeverAnswers) {
    Fleet(With(&DeviceFaults::silent), {});
    EXPECT_FALSE(Login(0, "pw-a"));
    EXPECT_FALSE(Login(0, "pw-a"));
}

TEST_F(CommandResponderTest, OtherMacFaultAnswersFromAnotherMac) {
    DeviceFaults faults;
    faults.otherMac = true;
    Fleet(faults, {});
    const auto grant = AnswerOf(
        Serve(LoginRequestBytes(Mac(0), kAddressA, "pw-a", MakeNonce(), false, TestSecret()),
              kAddressA),
        0);
    ASSERT_TRUE(grant);
    EXPECT_EQ(Bytes<6>(*grant, 4), OtherMacOf(Mac(0)));
    EXPECT_NE(OtherMacOf(Mac(0)), Mac(0));
    EXPECT_EQ(Bytes<4>(*grant, 12), kAddressA);
    EXPECT_TRUE(DigestMatches(*grant, TestSecret()));
}

TEST_F(CommandResponderTest, StrayCopiesPrecedeTheAnswerEachFailingOneCheck) {
    DeviceFaults faults;
    faults.strayCopies = true;
    Fleet(faults, {});
    const Nonce nonce = MakeNonce();
    const ServedRequest served =
        Serve(LoginRequestBytes(Mac(0), kAddressA, "pw-a", nonce, false, TestSecret()), kAddressA);
    ASSERT_EQ(served.answers.size(), 1u);
    const auto& sent = served.answers[0].datagrams;
    ASSERT_EQ(sent.size(), 4u);
    const auto& answer = sent[3];
    ASSERT_EQ(answer.size(), kLoginReplySize);
    EXPECT_TRUE(DigestMatches(answer, TestSecret()));
    EXPECT_EQ(Bytes<16>(answer, 16), nonce);

    EXPECT_EQ(sent[0].size(), kLoginReplySize + 1);
    EXPECT_TRUE(std::equal(answer.begin(), answer.end(), sent[0].begin()));
    EXPECT_EQ(sent[1].size(), kLoginReplySize);
    EXPECT_FALSE(DigestMatches(sent[1], TestSecret()));
    EXPECT_EQ(sent[2].size(), kLoginReplySize);
    EXPECT_TRUE(DigestMatches(sent[2], TestSecret()));
    EXPECT_NE(Bytes<16>(sent[2], 16), nonce);
}

TEST(ShapeAnswerTest, SearchFaultsSpoilTheAnswerItself) {
    const auto answer =
        EncodeCommandReply({RSP_DONE, {2, 0x51, 0, 0, 0, 1}, kAddressA, MakeNonce()}, TestSecret());
    EXPECT_EQ(ShapeAnswer(answer, {}, TestSecret()),
              (std::vector<std::vector<std::uint8_t>>{answer}));
    const auto oversize = ShapeAnswer(answer, With(&DeviceFaults::oversize), TestSecret());
    ASSERT_EQ(oversize.size(), 1u);
    EXPECT_EQ(oversize[0].size(), answer.size() + 1);
    const auto digest = ShapeAnswer(answer, With(&DeviceFaults::wrongDigest), TestSecret());
    EXPECT_FALSE(DigestMatches(digest.at(0), TestSecret()));
    const auto stale = ShapeAnswer(answer, With(&DeviceFaults::staleNonce), TestSecret());
    EXPECT_TRUE(DigestMatches(stale.at(0), TestSecret()));
    EXPECT_NE(Bytes<16>(stale[0], 16), Bytes<16>(answer, 16));
}

}  // namespace
}  // namespace quorvel

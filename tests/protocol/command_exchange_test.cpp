// Login and the device commands over a scripted socket and clock.

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <stop_token>
#include <system_error>

#include "protocol/byte_order.h"
#include "protocol/command_layout.h"
#include "protocol/md5.h"
#include "protocol/protocol_client.h"
#include "support/case_name.h"
#include "support/command_replies.h"
#include "support/device_replies.h"
#include "support/exchange_values.h"
#include "support/fake_network.h"
#include "support/loopback_broadcast.h"
#include "support/test_secret.h"

namespace quorvel {
namespace {

using test::BytesAt;
using test::FakeClock;
using test::FakeSocket;
using test::kAddress;
using test::kDevicePort;
using test::kLoopbackBroadcast;
using test::kMac;
using test::kNewAddress;
using test::kTicket;
using test::kUnreachable;
using test::LoginGrant;
using test::MakeRecord;
using test::SentDatagram;
using test::ShortReply;
using test::TestSecret;
using test::TimedStop;
using Moments = std::vector<std::uint32_t>;

const MacBytes kOtherMac = MakeRecord("Other", 0x01, {}).MacAddress;
constexpr const char* kIpText = "10.0.0.7";
constexpr const char* kNewIpText = "10.0.0.50";
constexpr Ipv4Bytes kOtherDeviceAddress{10, 0, 0, 9};
constexpr const char* kPassword = "s3cret";

// Byte 1 of each datagram holds the message type, as the layout tests check; every request in
// these tests is 64 bytes or more, so the index is in range.
bool IsLogin(const SentDatagram& sent) {
    return sent.bytes[1] == REQ_LOGIN;
}

// Reads the nonce from its fixed offset; works on requests and replies alike, since each scripted
// reply echoes the nonce of the request it answers.
Nonce NonceOf(const std::vector<std::uint8_t>& datagram) {
    return BytesAt<kNonceSize>(datagram, kMessageNonceOffset);
}

// How the scripted device answers; nothing: it stays silent.
struct Script {
    // By default the device grants the login and confirms the command, each 10 ms after the
    // request, answering as kMac from kAddress.
    std::optional<std::uint8_t> loginAnswer = RSP_LOGIN_OK;
    std::optional<std::uint8_t> commandAnswer = RSP_DONE;
    // Delays are fake-clock milliseconds between a request being sent and its answer being
    // delivered.
    std::uint32_t loginDelayMs = 10;
    std::uint32_t commandDelayMs = 10;
    MacBytes replyMac = kMac;
    // Login and command answers may come from different addresses, so the tests can tell where a
    // change of address may be confirmed from.
    Ipv4Bytes loginReplyAddress = kAddress;
    Ipv4Bytes commandReplyAddress = kAddress;
    // Login copies that go unanswered before one is.
    int loginCopiesLost = 0;
};

// The fixture owns the fake clock, a client that runs on it, and a raw pointer to the socket the
// client owns; clock_ is declared before client_ so it exists when the client is given it.
class CommandExchangeTest : public testing::Test {
protected:
    // The socket factory keeps a raw pointer in socket_ so tests can script and inspect the socket
    // while the client holds the owning pointer.
    CommandExchangeTest()
        : client_(TestSecret(), {.devicePort = kDevicePort, .broadcastAddress = kLoopbackBroadcast},
                  clock_, [this] {
                      auto socket = std::make_unique<FakeSocket>(clock_);
                      socket_ = socket.get();
                      return socket;
                  }) {
        client_.OpenProtocolSocket();
        // Every moment below is measured from here, after the socket is open, so expected
        // schedules start at 0.
        start_ = clock_.NowMs();
    }

    // Each call installs a fresh responder holding a copy of the script and its own count of
    // swallowed login copies. A granted login carries kTicket; any other login answer type goes
    // out as a short reply of that type.
    void Serve(Script script) {
        socket_->SetResponder(
            [script, lost = 0](const SentDatagram& sent, FakeSocket& socket) mutable {
                const Nonce nonce = NonceOf(sent.bytes);
                if (IsLogin(sent)) {
                    // A nullopt loginAnswer silences every copy; otherwise the first
                    // loginCopiesLost copies go unanswered, so with 1 the copy at 0 ms gets
                    // nothing and the one at 2000 ms is answered.
                    if (!script.loginAnswer || lost++ < script.loginCopiesLost)
                        return;
                    socket.Deliver(*script.loginAnswer == RSP_LOGIN_OK
                                       ? LoginGrant(script.replyMac, script.loginReplyAddress,
                                                    nonce, kTicket, TestSecret())
                                       : ShortReply(*script.loginAnswer, script.replyMac,
                                                    script.loginReplyAddress, nonce, TestSecret()),
                                   script.loginDelayMs);
                } else if (script.commandAnswer) {
                    // Command answers are never swallowed; only a nullopt commandAnswer keeps the
                    // device silent.
                    socket.Deliver(ShortReply(*script.commandAnswer, script.replyMac,
                                              script.commandReplyAddress, nonce, TestSecret()),
                                   script.commandDelayMs);
                }
            });
    }

    // foundByBroadcast decides how the client later addresses this device: broadcast entries get
    // their datagrams sent to the broadcast address with 0x80 in byte 0.
    void AddEntry(const MacBytes& mac, const Ipv4Bytes& address, bool foundByBroadcast) {
        DeviceRecord record = MakeRecord("D", mac[5], address);
        client_.Table().UpsertDevice(record, foundByBroadcast);
    }

    // Splits the socket's record of sends into logins or commands, keeping the order of sending
    // within the group.
    std::vector<SentDatagram> Sent(bool logins) const {
        std::vector<SentDatagram> chosen;
        for (const auto& sent : socket_->Sent()) {
            if (IsLogin(sent) == logins)
                chosen.push_back(sent);
        }
        return chosen;
    }

    // Turns send moments into milliseconds since start_, the form the expected schedules are
    // written in.
    std::vector<std::uint32_t> Times(const std::vector<SentDatagram>& sent) const {
        std::vector<std::uint32_t> times;
        for (const auto& datagram : sent)
            times.push_back(datagram.atMs - start_);
        return times;
    }

    std::uint32_t Elapsed() { return clock_.NowMs() - start_; }

    // Repeats of a request must be the same datagram to the same endpoint, nonce included, so an
    // answer to any copy fits the request.
    static void ExpectIdenticalCopies(const std::vector<SentDatagram>& sent) {
        for (const auto& copy : sent) {
            EXPECT_EQ(copy.bytes, sent.front().bytes);
            EXPECT_EQ(copy.to.address, sent.front().to.address);
            EXPECT_EQ(copy.to.port, sent.front().to.port);
        }
    }

    FakeClock clock_;
    // Set by the factory; the socket itself belongs to client_.
    FakeSocket* socket_ = nullptr;
    ProtocolClient client_;
    std::uint32_t start_ = 0;
};

TEST_F(CommandExchangeTest, LoginRequestCarriesTheProofOverItsNonce) {
    Serve({});
    ASSERT_EQ(client_.RebootDevice(kMac, kIpText, kPassword), DEV_OK);
    const auto logins = Sent(true);
    ASSERT_EQ(logins.size(), 1u);
    const auto& login = logins[0].bytes;
    // A login carries no argument and is 64 bytes long.
    ASSERT_EQ(login.size(), 64u);
    // Byte 0 is 0 for a device addressed directly; broadcast addressing sets it to 0x80.
    EXPECT_EQ(login[0], 0);
    EXPECT_EQ(login[1], 3);
    EXPECT_EQ(login[2], 0);
    // Bytes 2-3 hold a length 20 less than the datagram: 64 - 20 = 44, as the command cases give
    // 84 - 20 = 64 and 80 - 20 = 60.
    EXPECT_EQ(login[3], 44);
    EXPECT_EQ(BytesAt<6>(login, 4), kMac);
    EXPECT_EQ(login[10], 0);
    EXPECT_EQ(login[11], 0);
    EXPECT_EQ(BytesAt<4>(login, 12), kAddress);
    // The proof at bytes 32-47 is computed over this datagram's own nonce, so each request proves
    // the password afresh.
    EXPECT_EQ(BytesAt<16>(login, 32), PasswordProof(kPassword, NonceOf(login), TestSecret()));
    EXPECT_TRUE(DigestMatches(login, TestSecret()));
    EXPECT_EQ(logins[0].to.address, kAddress);
    EXPECT_EQ(logins[0].to.port, kDevicePort);
}

// One row per command: its expected size and length byte, how to run it, and the argument bytes
// expected between the 64-byte head and the 16-byte digest.
struct LayoutCase {
    const char* what;
    MessageType type;
    std::size_t size;
    std::uint8_t lengthByte;
    std::function<DevResult(ProtocolClient&)> run;
    std::vector<std::uint8_t> argument;  // bytes 64 on, before the digest
};

// Lets gtest print a case by its name, type and size rather than as raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* out) {
    *out << c.what << " (type " << int{c.type} << ", " << c.size << " bytes)";
}

class CommandLayoutTest : public CommandExchangeTest,
                          public testing::WithParamInterface<LayoutCase> {};

TEST_P(CommandLayoutTest, RequestIsBuiltToTheByte) {
    const LayoutCase& c = GetParam();
    Serve({});
    ASSERT_EQ(c.run(client_), DEV_OK);
    const auto commands = Sent(false);
    ASSERT_EQ(commands.size(), 1u);
    const auto& command = commands[0].bytes;
    // The login that came before the command, kept to check that the command has a nonce of its
    // own.
    const auto login = Sent(true).at(0).bytes;
    ASSERT_EQ(command.size(), c.size);
    EXPECT_EQ(command[0], 0);
    EXPECT_EQ(command[1], c.type);
    EXPECT_EQ(command[2], 0);
    EXPECT_EQ(command[3], c.lengthByte);
    EXPECT_EQ(BytesAt<6>(command, 4), kMac);
    EXPECT_EQ(command[10], 0);
    EXPECT_EQ(command[11], 0);
    EXPECT_EQ(BytesAt<4>(command, 12), kAddress);
    const Nonce nonce = NonceOf(command);
    EXPECT_NE(nonce, NonceOf(login));
    // The ticket from the login grant fills bytes 32-47, which moves the proof to 48-63.
    EXPECT_EQ(BytesAt<16>(command, 32), kTicket);
    EXPECT_EQ(BytesAt<16>(command, 48), PasswordProof(kPassword, nonce, TestSecret()));
    // The argument is all between byte 64 and the final 16 digest bytes: 84 - 64 - 16 = 4 bytes
    // for SetIp and kill, 80 - 64 - 16 = 0 for reboot.
    const std::vector<std::uint8_t> argument(command.begin() + 64, command.end() - 16);
    EXPECT_EQ(argument, c.argument);
    EXPECT_TRUE(DigestMatches(command, TestSecret()));
    EXPECT_EQ(commands[0].to.address, kAddress);
    EXPECT_EQ(commands[0].to.port, kDevicePort);
}

// The port mask goes out as a big-endian 32-bit number, bit n-1 standing for port n: 0x5 gives 00
// 00 00 05 for ports 1 and 3, 1 << 15 gives 00 00 80 00 for port 16, 0x80000001 gives 80 00 00 01
// for ports 1 and 32.
INSTANTIATE_TEST_SUITE_P(
    Types, CommandLayoutTest,
    testing::Values(LayoutCase{"SetIp",
                               REQ_SET_IP,
                               84,
                               64,
                               [](ProtocolClient& c) {
                                   return c.ChangeDeviceIp(kMac, kIpText, kNewIpText, kPassword);
                               },
                               {10, 0, 0, 50}},
                    LayoutCase{
                        "Reboot",
                        REQ_REBOOT,
                        80,
                        60,
                        [](ProtocolClient& c) { return c.RebootDevice(kMac, kIpText, kPassword); },
                        {}},
                    LayoutCase{"KillPorts1And3",
                               REQ_KILL_PORTS,
                               84,
                               64,
                               [](ProtocolClient& c) {
                                   return c.KillDevicePorts(kMac, kIpText, kPassword, 0x5);
                               },
                               {0x00, 0x00, 0x00, 0x05}},
                    LayoutCase{"KillPort16",
                               REQ_KILL_PORTS,
                               84,
                               64,
                               [](ProtocolClient& c) {
                                   return c.KillDevicePorts(kMac, kIpText, kPassword, 1u << 15);
                               },
                               {0x00, 0x00, 0x80, 0x00}},
                    LayoutCase{"KillPorts1And32",
                               REQ_KILL_PORTS,
                               84,
                               64,
                               [](ProtocolClient& c) {
                                   return c.KillDevicePorts(kMac, kIpText, kPassword, 0x80000001u);
                               },
                               {0x80, 0x00, 0x00, 0x01}}),
    [](const testing::TestParamInfo<LayoutCase>& param) { return param.param.what; });

TEST_F(CommandExchangeTest, EntryFoundByBroadcastIsAddressedByBroadcast) {
    // An entry found by broadcast makes both login and command go to the broadcast address, while
    // bytes 12-15 still name the device's own address.
    AddEntry(kMac, {192, 168, 77, 5}, true);
    // Both answers come from the entry's address so they fit the requests.
    Serve({.loginReplyAddress = {192, 168, 77, 5}, .commandReplyAddress = {192, 168, 77, 5}});
    ASSERT_EQ(client_.KillDevicePorts(kMac, "192.168.77.5", kPassword, 1), DEV_OK);
    // Two sends: one login and one command, neither repeated.
    ASSERT_EQ(socket_->Sent().size(), 2u);
    for (const auto& sent : socket_->Sent()) {
        EXPECT_EQ(sent.bytes[0], 0x80);
        EXPECT_EQ(BytesAt<4>(sent.bytes, 12), (Ipv4Bytes{192, 168, 77, 5}));
        EXPECT_EQ(sent.to.address, kLoopbackBroadcast);
        EXPECT_EQ(sent.to.port, kDevicePort);
    }
}

TEST_F(CommandExchangeTest, EmptyPasswordProofsAreMd5OfNonceAndSecretAndDiffer) {
    Serve({});
    ASSERT_EQ(client_.RebootDevice(kMac, kIpText, ""), DEV_OK);
    const auto login = Sent(true).at(0).bytes;
    const auto command = Sent(false).at(0).bytes;
    const Nonce loginNonce = NonceOf(login);
    const Nonce commandNonce = NonceOf(command);
    const auto loginProof = BytesAt<16>(login, 32);
    const auto commandProof = BytesAt<16>(command, 48);
    // With an empty password the proof is plain MD5 over the nonce followed by the secret.
    EXPECT_EQ(loginProof, ComputeMd5({loginNonce, TestSecret().Bytes()}));
    EXPECT_EQ(commandProof, ComputeMd5({commandNonce, TestSecret().Bytes()}));
    // Login and command carry different nonces, so their proofs differ even with the same
    // password.
    EXPECT_NE(loginProof, commandProof);
}

TEST_F(CommandExchangeTest, SilentDeviceGetsLoginsAtZeroTwoFourAndNoAnswerAtFive) {
    Serve({.loginAnswer = std::nullopt});
    EXPECT_EQ(client_.ChangeDeviceIp(kMac, kIpText, kNewIpText, kPassword), DEV_NO_ANSWER);
    // Login and command together are bounded by 5000 ms from the first send.
    EXPECT_EQ(Elapsed(), 5000u);
    const auto logins = Sent(true);
    // Unanswered copies repeat every 2000 ms: 0, 2000 and 4000; a fourth would fall at 6000, past
    // the end.
    EXPECT_EQ(Times(logins), (std::vector<std::uint32_t>{0, 2000, 4000}));
    ExpectIdenticalCopies(logins);
    EXPECT_TRUE(Sent(false).empty());
    // The wait sleeps until something happens rather than spinning.
    EXPECT_LT(socket_->Waits(), 10);
}

TEST_F(CommandExchangeTest, RefusedLoginSendsNoCommand) {
    Serve({.loginAnswer = RSP_DENIED});
    EXPECT_EQ(client_.RebootDevice(kMac, kIpText, "wrong"), DEV_DENIED);
    // A denial ends the exchange the moment it arrives, 10 ms in, without a repeat of the login.
    EXPECT_EQ(Elapsed(), 10u);
    EXPECT_EQ(socket_->Sent().size(), 1u);
    EXPECT_TRUE(Sent(false).empty());
}

TEST_F(CommandExchangeTest, LostLoginCopyIsRepeatedAndTheCommandFollowsTheAnswer) {
    Serve({.loginCopiesLost = 1});
    EXPECT_EQ(client_.RebootDevice(kMac, kIpText, kPassword), DEV_OK);
    // The copy at 0 is swallowed and the one at 2000 is granted at 2010.
    EXPECT_EQ(Times(Sent(true)), (std::vector<std::uint32_t>{0, 2000}));
    ExpectIdenticalCopies(Sent(true));
    // The login took over 2 s, so a second copy of the command is due at once.
    EXPECT_EQ(Times(Sent(false)), (std::vector<std::uint32_t>{2010, 2011}));
    // The answer to the command copy sent at 2010 arrives at 2020 and ends the exchange; the copy
    // at 2011 is never awaited.
    EXPECT_EQ(Elapsed(), 2020u);
}

TEST_F(CommandExchangeTest, UnansweredCommandRepeatsUntilTheSharedDeadline) {
    Serve({.commandAnswer = std::nullopt});
    EXPECT_EQ(client_.KillDevicePorts(kMac, kIpText, kPassword, 3), DEV_NO_ANSWER);
    // The command has no deadline of its own: the exchange still ends 5000 ms after the first
    // login.
    EXPECT_EQ(Elapsed(), 5000u);
    // The grant at 10 ms ends the login, so it is never repeated.
    EXPECT_EQ(Times(Sent(true)), (std::vector<std::uint32_t>{0}));
    const auto commands = Sent(false);
    // Copies keep the rhythm that began with the login.
    EXPECT_EQ(Times(commands), (std::vector<std::uint32_t>{10, 2000, 4000}));
    ExpectIdenticalCopies(commands);
}

TEST_F(CommandExchangeTest, SlowLoginLeavesTheCommandWhatIsLeftOfFiveSeconds) {
    // The login is answered 2.5 s in; the answer to its second copy comes
    // while the command waits, and is dropped there.
    Serve({.commandAnswer = std::nullopt, .loginDelayMs = 2500});
    EXPECT_EQ(client_.RebootDevice(kMac, kIpText, kPassword), DEV_NO_ANSWER);
    EXPECT_EQ(Elapsed(), 5000u);
    // The grant to the first copy comes at 2500, after the second copy went out at 2000.
    EXPECT_EQ(Times(Sent(true)), (std::vector<std::uint32_t>{0, 2000}));
    const auto commands = Sent(false);
    ASSERT_EQ(commands.size(), 3u);
    // The second copy is due at once: the last send dates from the first pass.
    EXPECT_EQ(commands[0].atMs - start_, 2500u);
    EXPECT_LE(commands[1].atMs - commands[0].atMs, 2u);
    // After the catch-up copy the 2000 ms rhythm resumes near 4500, and 5000 ends the exchange.
    EXPECT_EQ(commands[2].atMs - commands[1].atMs, 2000u);
    ExpectIdenticalCopies(commands);
}

TEST_F(CommandExchangeTest, LoginAnsweredAtTheLastMomentStillSendsTheCommand) {
    // The grant lands at 4990, leaving 10 ms; the command still goes out, and the exchange still
    // ends at 5000.
    Serve({.commandAnswer = std::nullopt, .loginDelayMs = 4990, .loginCopiesLost = 0});
    EXPECT_EQ(client_.RebootDevice(kMac, kIpText, kPassword), DEV_NO_ANSWER);
    EXPECT_EQ(Elapsed(), 5000u);
    EXPECT_FALSE(Sent(false).empty());
}

// Parameters are answer types, each delivered as a well-formed short reply to the command.
class CommandRefusalTest : public CommandExchangeTest,
                           public testing::WithParamInterface<std::uint8_t> {};

TEST_P(CommandRefusalTest, FittingAnswerOfAnyTypeButDoneIsARefusal) {
    Serve({.commandAnswer = GetParam()});
    EXPECT_EQ(client_.ChangeDeviceIp(kMac, kIpText, kNewIpText, kPassword), DEV_DENIED);
    // 10 ms for the grant plus 10 ms for the reply: any fitting command answer ends the wait, and
    // only DONE counts as success.
    EXPECT_EQ(Elapsed(), 20u);
}

// The values mix reply types, a request type and plain numbers, so refusal does not hang on the
// type being one the client knows.
INSTANTIATE_TEST_SUITE_P(Types, CommandRefusalTest,
                         testing::Values(RSP_DENIED, RSP_LOGIN_OK, RSP_SEARCH, REQ_SET_IP, 0, 8, 11,
                                         255),
                         [](const testing::TestParamInfo<std::uint8_t>& param) {
                             // Names each case by its number, as in Type255.
                             return "Type" + std::to_string(param.param);
                         });

TEST_F(CommandExchangeTest, DoneDuringTheLoginIsDropped) {
    socket_->SetResponder([](const SentDatagram& sent, FakeSocket& socket) {
        // Every request, the login included, gets a DONE reply with its own nonce; the login never
        // sees a grant, so no command follows.
        socket.Deliver(ShortReply(RSP_DONE, kMac, kAddress, NonceOf(sent.bytes), TestSecret()));
    });
    EXPECT_EQ(client_.RebootDevice(kMac, kIpText, kPassword), DEV_NO_ANSWER);
    EXPECT_EQ(Elapsed(), 5000u);
    EXPECT_TRUE(Sent(false).empty());
}

// Datagrams that each fail one check, delivered before the real answer.
std::vector<std::vector<std::uint8_t>> NearMisses(const std::vector<std::uint8_t>& good,
                                                  const Nonce& otherNonce) {
    // Each entry differs from good in one way: one byte long, one byte short, far too long, a
    // payload bit flipped unsealed, a digest bit flipped, a foreign nonce under a valid digest, a
    // foreign MAC and address under a valid digest, empty, and a two-byte stub.
    std::vector<std::vector<std::uint8_t>> bad;
    auto longer = good;
    longer.push_back(0);
    bad.push_back(longer);
    bad.push_back(std::vector<std::uint8_t>(good.begin(), good.end() - 1));
    auto huge = good;
    huge.resize(1500);  // cut by the receive buffer, and still too long
    bad.push_back(huge);
    auto damaged = good;
    // Flipped without resealing, so the digest no longer matches.
    damaged[20] ^= 0x40;
    bad.push_back(damaged);
    auto digest = good;
    digest.back() ^= 0x01;
    bad.push_back(digest);
    auto stale = good;
    std::copy(otherNonce.begin(), otherNonce.end(), stale.begin() + kMessageNonceOffset);
    // Resealed after the change, so the digest holds and only the nonce check can reject it.
    SealDatagram(stale, TestSecret());
    bad.push_back(stale);
    auto stranger = good;
    std::copy(kOtherMac.begin(), kOtherMac.end(), stranger.begin() + kMessageMacOffset);
    std::copy(kOtherDeviceAddress.begin(), kOtherDeviceAddress.end(),
              stranger.begin() + kMessageAddressOffset);
    // Also resealed: only the checks on the sender can reject it.
    SealDatagram(stranger, TestSecret());
    bad.push_back(stranger);
    bad.push_back({});
    bad.push_back({0x00, RSP_DONE});
    return bad;
}

TEST_F(CommandExchangeTest, EveryDatagramFailingACheckIsDroppedWithoutEndingTheWait) {
    socket_->SetResponder([](const SentDatagram& sent, FakeSocket& socket) {
        const Nonce nonce = NonceOf(sent.bytes);
        const Nonce otherNonce = MakeNonce();
        std::vector<std::uint8_t> good;
        std::vector<std::vector<std::uint8_t>> bad;
        if (IsLogin(sent)) {
            good = LoginGrant(kMac, kAddress, nonce, kTicket, TestSecret());
            bad = NearMisses(good, otherNonce);
            // Near misses of a denial as well: an intact denial would end the login with
            // DEV_DENIED, so each of these must fail a check.
            auto denial = ShortReply(RSP_DENIED, kMac, kAddress, nonce, TestSecret());
            for (auto& miss : NearMisses(denial, otherNonce))
                bad.push_back(miss);
            // Right type at the wrong length, and the reverse.
            auto grantShort = good;
            // Trimmed to the command reply size and resealed: a grant is only taken at the login
            // reply length.
            grantShort.resize(kCommandReplySize);
            SealDatagram(grantShort, TestSecret());
            bad.push_back(grantShort);
            auto denialLong = denial;
            denialLong.resize(kLoginReplySize);
            SealDatagram(denialLong, TestSecret());
            bad.push_back(denialLong);
            // DONE does not answer a login even with the right nonce.
            bad.push_back(ShortReply(RSP_DONE, kMac, kAddress, nonce, TestSecret()));
        } else {
            good = ShortReply(RSP_DONE, kMac, kAddress, nonce, TestSecret());
            // Built from a denial for the same reason as on the login side: an intact one would
            // end the command.
            bad =
                NearMisses(ShortReply(RSP_DENIED, kMac, kAddress, nonce, TestSecret()), otherNonce);
            // A late grant of the login.
            bad.push_back(LoginGrant(kMac, kAddress, nonce, kTicket, TestSecret()));
        }
        // Every miss lands at 5 ms and the genuine answer at 50, so the misses are all seen first:
        // the grant comes at 50, the command goes out then and is confirmed at 100.
        for (auto& miss : bad)
            socket.Deliver(miss, 5);
        socket.Deliver(good, 50);
    });
    EXPECT_EQ(client_.KillDevicePorts(kMac, kIpText, kPassword, 1), DEV_OK);
    EXPECT_EQ(Elapsed(), 100u);
    // Two sends: no miss ended a wait or brought on a repeat.
    EXPECT_EQ(socket_->Sent().size(), 2u);
}

TEST_F(CommandExchangeTest, ACommandAnswerEchoingTheLoginNonceIsDropped) {
    socket_->SetResponder(
        [loginNonce = Nonce{}](const SentDatagram& sent, FakeSocket& socket) mutable {
            if (IsLogin(sent)) {
                loginNonce = NonceOf(sent.bytes);
                socket.Deliver(LoginGrant(kMac, kAddress, loginNonce, kTicket, TestSecret()));
            } else {
                socket.Deliver(ShortReply(RSP_DONE, kMac, kAddress, loginNonce, TestSecret()));
            }
        });
    // The command's answer must carry the command's own nonce; the login's does not fit, so the
    // exchange runs out.
    EXPECT_EQ(client_.RebootDevice(kMac, kIpText, kPassword), DEV_NO_ANSWER);
}

TEST_F(CommandExchangeTest, NoInputUpsetsTheClient) {
    // A fixed seed gives the same noise on every run, so a failure can be replayed.
    std::mt19937 random(20240611);
    socket_->SetResponder([&](const SentDatagram& sent, FakeSocket& socket) {
        const Nonce nonce = NonceOf(sent.bytes);
        const auto genuine = IsLogin(sent)
                                 ? LoginGrant(kMac, kAddress, nonce, kTicket, TestSecret())
                                 : ShortReply(RSP_DONE, kMac, kAddress, nonce, TestSecret());
        for (int i = 0; i < 400; ++i) {
            // Noise of 0 to 1099 bytes, each piece delivered up to 999 ms after the request.
            std::vector<std::uint8_t> noise(random() % 1100);
            for (auto& byte : noise)
                byte = static_cast<std::uint8_t>(random());
            socket.Deliver(std::move(noise), static_cast<std::uint32_t>(random() % 1000));
            // A genuine answer with one bit turned over.
            auto flipped = genuine;
            // Turns over one bit of the genuine answer; the test expects every such change to be
            // caught.
            flipped[random() % flipped.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
            socket.Deliver(std::move(flipped), static_cast<std::uint32_t>(random() % 1000));
        }
    });
    // No altered grant is taken, so the login never succeeds and the command is never sent.
    EXPECT_EQ(client_.RebootDevice(kMac, kIpText, kPassword), DEV_NO_ANSWER);
    EXPECT_EQ(Elapsed(), 5000u);
    EXPECT_TRUE(Sent(false).empty());
}

TEST_F(CommandExchangeTest, BroadcastAddressingDropsAnotherMacEvenWithTheDevicesAddress) {
    AddEntry(kMac, kAddress, true);
    // Answers come from kOtherMac at the device's own address; with broadcast addressing the MAC
    // must match, so the login fails.
    Serve({.replyMac = kOtherMac});
    EXPECT_EQ(client_.RebootDevice(kMac, kIpText, kPassword), DEV_NO_ANSWER);
    EXPECT_TRUE(Sent(false).empty());

    // The login passes; the command's answer from another MAC does not.
    socket_->SetResponder([](const SentDatagram& sent, FakeSocket& socket) {
        const Nonce nonce = NonceOf(sent.bytes);
        socket.Deliver(IsLogin(sent)
                           ? LoginGrant(kMac, kAddress, nonce, kTicket, TestSecret())
                           : ShortReply(RSP_DONE, kOtherMac, kAddress, nonce, TestSecret()));
    });
    // Now only the command's answer comes from kOtherMac, so the command is sent but never
    // confirmed.
    EXPECT_EQ(client_.RebootDevice(kMac, kIpText, kPassword), DEV_NO_ANSWER);
    // Sent(false) covers both runs, but the first sent no command, so any here belong to the
    // second.
    EXPECT_FALSE(Sent(false).empty());
}

TEST_F(CommandExchangeTest, UnicastAddressingTakesAnotherMacWithTheDevicesAddress) {
    AddEntry(kMac, kAddress, false);
    Serve({.replyMac = kOtherMac});
    // An entry found directly is matched by address, so a reply from another MAC at the device's
    // address is taken.
    EXPECT_EQ(client_.RebootDevice(kMac, kIpText, kPassword), DEV_OK);
}

TEST_F(CommandExchangeTest, UnicastChangeOfAddressIsConfirmedFromTheNewAddress) {
    // No table entry, so the device is addressed directly; the grant comes from kAddress and the
    // confirmation from the new address, both under another MAC.
    Serve({.replyMac = kOtherMac, .commandReplyAddress = kNewAddress});
    EXPECT_EQ(client_.ChangeDeviceIp(kMac, kIpText, kNewIpText, kPassword), DEV_OK);
    // Other commands do not know the new address.
    EXPECT_EQ(client_.KillDevicePorts(kMac, kIpText, kPassword, 1), DEV_NO_ANSWER);
}

TEST_F(CommandExchangeTest, LoginIsNotTakenFromTheNewAddress) {
    Serve({.replyMac = kOtherMac, .loginReplyAddress = kNewAddress});
    // Only a change of address may be answered from the new address; the login is not, so it runs
    // out and nothing else goes out.
    EXPECT_EQ(client_.ChangeDeviceIp(kMac, kIpText, kNewIpText, kPassword), DEV_NO_ANSWER);
    EXPECT_TRUE(Sent(false).empty());
}

TEST_F(CommandExchangeTest, ConfirmedChangeOfAddressIsWrittenIntoTheEntryFound) {
    // Index 0 is another device, index 1 the target found by broadcast, index 2 a different MAC at
    // the target's old address found directly.
    AddEntry(kOtherMac, kOtherDeviceAddress, false);
    AddEntry(kMac, kAddress, true);
    AddEntry(MakeRecord("X", 0x33, {}).MacAddress, kAddress, false);
    // Snapshot of the entries before the exchange, compared against afterwards.
    const std::vector<DeviceEntry> before(client_.Table().Entries().begin(),
                                          client_.Table().Entries().end());
    Serve({.commandReplyAddress = kNewAddress});
    ASSERT_EQ(client_.ChangeDeviceIp(kMac, kIpText, kNewIpText, kPassword), DEV_OK);

    ASSERT_EQ(client_.GetDeviceCount(), 3);
    DeviceInfo info;
    // Index 1 is the target's entry; GetDeviceInfo shows its new address as text.
    ASSERT_TRUE(client_.GetDeviceInfo(1, info));
    EXPECT_EQ(info.ip, kNewIpText);
    EXPECT_EQ(info.mac, kMac);
    const auto& after = client_.Table().Entries();
    // Only the address may change; the rest of the record, the broadcast flag and the liveness
    // stay as they were.
    DeviceEntry expected = before[1];
    expected.Record.IpAddress = kNewAddress;
    EXPECT_EQ(after[1].Record, expected.Record);
    EXPECT_EQ(after[1].FoundByBroadcast, 1u);
    EXPECT_EQ(after[1].Alive, before[1].Alive);
    EXPECT_EQ(after[0].Record, before[0].Record);
    // The entry at index 2 shares the old address yet keeps it: only the entry found for the
    // target is written.
    EXPECT_EQ(after[2].Record, before[2].Record);
}

TEST_F(CommandExchangeTest, ChangeOfAddressOfAnEntryFoundByAddressOnly) {
    // The only entry is another MAC at the device's address, found directly; the change is written
    // into it, found by address.
    AddEntry(kOtherMac, kAddress, false);
    Serve({});
    ASSERT_EQ(client_.ChangeDeviceIp(kMac, kIpText, kNewIpText, kPassword), DEV_OK);
    DeviceInfo info;
    ASSERT_TRUE(client_.GetDeviceInfo(0, info));
    EXPECT_EQ(info.ip, kNewIpText);
}

TEST_F(CommandExchangeTest, TableStaysAsItWasWithoutAConfirmedChange) {
    AddEntry(kOtherMac, kOtherDeviceAddress, true);
    const DeviceRecord before = client_.Table().Entries()[0].Record;
    Serve({});
    // A device missing from the table.
    ASSERT_EQ(client_.ChangeDeviceIp(kMac, kIpText, kNewIpText, kPassword), DEV_OK);
    // With no entry for the device, the unrelated entry is left as it was.
    EXPECT_EQ(client_.Table().Entries()[0].Record, before);

    AddEntry(kMac, kAddress, false);
    Serve({.commandAnswer = RSP_DENIED});
    // A refused change writes nothing into the device's entry.
    ASSERT_EQ(client_.ChangeDeviceIp(kMac, kIpText, kNewIpText, kPassword), DEV_DENIED);
    EXPECT_EQ(client_.Table().Entries()[1].Record.IpAddress, kAddress);
}

// A current and a new address text, one of which the client must reject.
struct BadTextCase {
    const char* current;
    const char* next;
};

void PrintTo(const BadTextCase& c, std::ostream* out) {
    *out << testing::PrintToString(std::string(c.current)) << " to "
         << testing::PrintToString(std::string(c.next));
}

class UnusableAddressTest : public CommandExchangeTest,
                            public testing::WithParamInterface<BadTextCase> {};

TEST_P(UnusableAddressTest, SendsNothing) {
    Serve({});
    const BadTextCase& c = GetParam();
    // Rejected before anything is sent: DEV_NO_ANSWER, with the clock not moving.
    EXPECT_EQ(client_.ChangeDeviceIp(kMac, c.current, c.next, kPassword), DEV_NO_ANSWER);
    // Reboot and kill read only the current text, so they are tried only when that text is the bad
    // one.
    if (!ParseDottedAddress(c.current)) {
        EXPECT_EQ(client_.RebootDevice(kMac, c.current, kPassword), DEV_NO_ANSWER);
        EXPECT_EQ(client_.KillDevicePorts(kMac, c.current, kPassword, 1), DEV_NO_ANSWER);
    }
    EXPECT_TRUE(socket_->Sent().empty());
    EXPECT_EQ(Elapsed(), 0u);
}

// Rejected are empty, out-of-range, trailing-space and name texts, and new addresses of all zeros,
// all ones, five parts or hex parts; short and octal forms are taken, as
// ClassicAddressFormsAreTaken shows.
INSTANTIATE_TEST_SUITE_P(
    Texts, UnusableAddressTest,
    testing::Values(BadTextCase{"", kNewIpText}, BadTextCase{"10.0.0.256", kNewIpText},
                    BadTextCase{"10.0.0.7 ", kNewIpText}, BadTextCase{"device", kNewIpText},
                    BadTextCase{kIpText, ""}, BadTextCase{kIpText, "0.0.0.0"},
                    BadTextCase{kIpText, "255.255.255.255"}, BadTextCase{kIpText, "10.0.0.1.2"},
                    BadTextCase{kIpText, "0x0a.0x00.0x00.0x32"}),
    [](const testing::TestParamInfo<BadTextCase>& param) {
        // Both texts go into the case name through CaseName, since gtest names may hold only
        // letters, digits and underscores.
        return "From_" + test::CaseName(param.param.current) + "_To_" +
               test::CaseName(param.param.next);
    });

TEST_F(CommandExchangeTest, OnlyTheThreeCommandsAreSent) {
    Serve({});
    // Search, login and a reply type are not commands, so CommandExchange refuses each without
    // sending.
    for (const MessageType type : {REQ_SEARCH, REQ_LOGIN, RSP_DONE})
        EXPECT_EQ(client_.CommandExchange(type, kMac, kIpText, kPassword), DEV_NO_ANSWER);
    EXPECT_TRUE(socket_->Sent().empty());
}

TEST_F(CommandExchangeTest, ClassicAddressFormsAreTaken) {
    Serve({.commandReplyAddress = {10, 0, 0, 50}});
    ASSERT_EQ(client_.ChangeDeviceIp(kMac, "10.7", "10.0.0.050", kPassword), DEV_OK);
    const auto command = Sent(false).at(0).bytes;
    EXPECT_EQ(BytesAt<4>(command, 12), kAddress);
    EXPECT_EQ(BytesAt<4>(command, 64), (Ipv4Bytes{10, 0, 0, 40}));  // octal 050
}

TEST_F(CommandExchangeTest, LoginWritesTheTicketOnlyWhenGranted) {
    const Ticket untouched{1, 2, 3};
    // A denial, then silence for the whole second asked for; neither may touch the ticket.
    for (auto answer : {std::optional<std::uint8_t>(RSP_DENIED), std::optional<std::uint8_t>()}) {
        Serve({.loginAnswer = answer});
        Ticket ticket = untouched;
        // After the ticket come the seconds to keep trying and whether to address by broadcast.
        const DevResult result = client_.LoginDevice(kAddress, kMac, kPassword, ticket, 1, false);
        EXPECT_EQ(result, answer ? DEV_DENIED : DEV_NO_ANSWER);
        EXPECT_EQ(ticket, untouched);
    }
    Serve({});
    Ticket ticket = untouched;
    EXPECT_EQ(client_.LoginDevice(kAddress, kMac, kPassword, ticket, 1, true), DEV_OK);
    EXPECT_EQ(ticket, kTicket);
    // With broadcast asked for, the login goes to the broadcast address with 0x80 in byte 0.
    EXPECT_EQ(socket_->Sent().back().to.address, kLoopbackBroadcast);
    EXPECT_EQ(socket_->Sent().back().bytes[0], 0x80);
}

TEST_F(CommandExchangeTest, LoginLastsTheSecondsAskedFor) {
    Serve({.loginAnswer = std::nullopt});
    Ticket ticket{};
    EXPECT_EQ(client_.LoginDevice(kAddress, kMac, kPassword, ticket, 3, false), DEV_NO_ANSWER);
    // 3 s asked for: copies at 0 and 2000; a third would fall at 4000, past the end at 3000.
    EXPECT_EQ(Elapsed(), 3000u);
    EXPECT_EQ(Times(Sent(true)), (std::vector<std::uint32_t>{0, 2000}));
}

TEST_F(CommandExchangeTest, StopRequestedBeforehandSendsNothing) {
    Serve({});
    std::stop_source stop;
    stop.request_stop();
    const std::stop_token token = stop.get_token();
    // Stop already requested: each call returns DEV_STOPPED before sending, and the clock does not
    // move.
    EXPECT_EQ(client_.ChangeDeviceIp(kMac, kIpText, kNewIpText, kPassword, token), DEV_STOPPED);
    EXPECT_EQ(client_.RebootDevice(kMac, kIpText, kPassword, token), DEV_STOPPED);
    EXPECT_EQ(client_.KillDevicePorts(kMac, kIpText, kPassword, 1, token), DEV_STOPPED);
    const Ticket untouched{1, 2, 3};
    Ticket ticket = untouched;
    EXPECT_EQ(client_.LoginDevice(kAddress, kMac, kPassword, ticket, 5, false, token), DEV_STOPPED);
    EXPECT_EQ(ticket, untouched);
    EXPECT_TRUE(socket_->Sent().empty());
    EXPECT_EQ(Elapsed(), 0u);
}

// Where the stop falls, and the login and command send moments expected before it.
struct CommandStopCase {
    const char* name;
    Script script;
    std::uint32_t stopAtMs;
    Moments logins;
    Moments commands;
};

void PrintTo(const CommandStopCase& c, std::ostream* out) {
    *out << c.name << " (stop at " << c.stopAtMs << " ms)";
}

class CommandStopTest : public CommandExchangeTest,
                        public testing::WithParamInterface<CommandStopCase> {};

TEST_P(CommandStopTest, EndsWithin100msAndTheNextCommandIsCarriedOut) {
    const CommandStopCase& c = GetParam();
    Serve(c.script);
    // The stop is requested at start_ + stopAtMs on the fake clock, tied to the socket so it fires
    // while the client waits.
    const TimedStop stop(*socket_, start_ + c.stopAtMs);
    EXPECT_EQ(client_.RebootDevice(kMac, kIpText, kPassword, stop.Token()), DEV_STOPPED);
    // Unsigned: an end before the stop would count as far too late.
    EXPECT_LE(clock_.NowMs() - stop.AtMs(), 100u);
    EXPECT_EQ(Times(Sent(true)), c.logins);
    EXPECT_EQ(Times(Sent(false)), c.commands);

    // After a stop the client must serve the next exchange in full: one fresh login and one fresh
    // command.
    Serve({});
    const std::size_t sent = socket_->Sent().size();
    EXPECT_EQ(client_.RebootDevice(kMac, kIpText, kPassword), DEV_OK);
    // Exactly two new sends: nothing from the stopped exchange is repeated.
    ASSERT_EQ(socket_->Sent().size(), sent + 2);
    EXPECT_TRUE(IsLogin(socket_->Sent()[sent]));
    EXPECT_FALSE(IsLogin(socket_->Sent()[sent + 1]));
}

// Stops while waiting for the first login copy, for a repeated copy, for a grant already on its
// way, for a command answer after a repeat, and for a command answer on its way.
INSTANTIATE_TEST_SUITE_P(
    Stages, CommandStopTest,
    testing::Values(
        CommandStopCase{"WaitingForTheLogin", {.loginAnswer = std::nullopt}, 1500, {0}, {}},
        CommandStopCase{
            "WaitingForARepeatedLogin", {.loginAnswer = std::nullopt}, 3000, {0, 2000}, {}},
        CommandStopCase{"LoginGrantStillOnItsWay", {.loginDelayMs = 100}, 50, {0}, {}},
        CommandStopCase{
            "WaitingForTheCommand", {.commandAnswer = std::nullopt}, 3000, {0}, {10, 2000}},
        CommandStopCase{"CommandAnswerStillOnItsWay", {.commandDelayMs = 100}, 50, {0}, {10}}),
    [](const testing::TestParamInfo<CommandStopCase>& param) { return param.param.name; });

// Disabled until the command looks at the stop once its login is granted:
// the command request still goes out, and the command is carried out.
TEST_F(CommandExchangeTest, StopDuringTheWaitThatBringsTheLoginGrantSendsNoCommand) {
    // The stop comes 5 ms before the grant, within one wait of the login.
    Serve({.loginDelayMs = 30});
    const TimedStop stop(*socket_, start_ + 25);
    // Same 100 ms bound on ending as in the staged stop cases.
    EXPECT_EQ(client_.RebootDevice(kMac, kIpText, kPassword, stop.Token()), DEV_STOPPED);
    EXPECT_LE(clock_.NowMs() - stop.AtMs(), 100u);
    EXPECT_TRUE(Sent(false).empty());
}

TEST_F(CommandExchangeTest, StoppedLoginLeavesTheTicketAlone) {
    Serve({.loginAnswer = std::nullopt});
    const Ticket untouched{1, 2, 3};
    Ticket ticket = untouched;
    // The stop falls at 700 ms into a 5 s login that no one answers.
    const TimedStop stop(*socket_, start_ + 700);
    EXPECT_EQ(client_.LoginDevice(kAddress, kMac, kPassword, ticket, 5, false, stop.Token()),
              DEV_STOPPED);
    EXPECT_LE(clock_.NowMs() - stop.AtMs(), 100u);
    EXPECT_EQ(ticket, untouched);

    Serve({});
    // An answered login now writes the ticket: the stopped one left nothing behind.
    EXPECT_EQ(client_.LoginDevice(kAddress, kMac, kPassword, ticket, 5, false), DEV_OK);
    EXPECT_EQ(ticket, kTicket);
}

TEST_F(CommandExchangeTest, StoppedChangeOfAddressLeavesTheTableAlone) {
    AddEntry(kMac, kAddress, false);
    // The device confirms, but only after the stop.
    Serve({.commandDelayMs = 100, .commandReplyAddress = kNewAddress});
    // The stop at 50 ms falls between the command at 10 and its confirmation at 110.
    const TimedStop stop(*socket_, start_ + 50);
    EXPECT_EQ(client_.ChangeDeviceIp(kMac, kIpText, kNewIpText, kPassword, stop.Token()),
              DEV_STOPPED);
    // The table keeps the old address.
    EXPECT_EQ(client_.Table().Entries()[0].Record.IpAddress, kAddress);
}

TEST_F(CommandExchangeTest, LoginWhoseEveryCopyFailsGivesNoAnswerWithTheSystemsReason) {
    // It would answer, but nothing reaches it.
    Serve({});
    // From now on every send fails; failed attempts are still listed in Sent with their moments.
    socket_->FailSends(kUnreachable);
    EXPECT_EQ(client_.RebootDevice(kMac, kIpText, kPassword), DEV_NO_ANSWER);
    // The result stays DEV_NO_ANSWER; the system's reason is kept for LastSendError.
    EXPECT_EQ(client_.LastSendError(), kUnreachable);
    EXPECT_EQ(Elapsed(), 5000u);
    // Failed copies keep the same 2000 ms rhythm.
    EXPECT_EQ(Times(Sent(true)), (Moments{0, 2000, 4000}));
    EXPECT_TRUE(Sent(false).empty());

    Ticket ticket{};
    EXPECT_EQ(client_.LoginDevice(kAddress, kMac, kPassword, ticket, 3, false), DEV_NO_ANSWER);
    EXPECT_EQ(client_.LastSendError(), kUnreachable);

    // Sends work again: the command is carried out and no failure is left.
    socket_->FailSends({});
    EXPECT_EQ(client_.RebootDevice(kMac, kIpText, kPassword), DEV_OK);
    // A successful exchange leaves no error behind.
    EXPECT_EQ(client_.LastSendError(), std::error_code());
}

TEST_F(CommandExchangeTest, CommandWhoseEveryCopyFailsAfterTheLoginReportsTheReason) {
    socket_->SetResponder([](const SentDatagram& sent, FakeSocket& socket) {
        if (!IsLogin(sent))
            return;
        socket.Deliver(LoginGrant(kMac, kAddress, NonceOf(sent.bytes), kTicket, TestSecret()), 10);
        // Set from inside the login's responder, so only sends after the login fail: every command
        // copy.
        socket.FailSends(kUnreachable);
    });
    EXPECT_EQ(client_.KillDevicePorts(kMac, kIpText, kPassword, 1), DEV_NO_ANSWER);
    EXPECT_EQ(client_.LastSendError(), kUnreachable);
    EXPECT_EQ(Times(Sent(true)), Moments{0});
    // All three command copies, at 10, 2000 and 4000, fail.
    EXPECT_EQ(Times(Sent(false)), (Moments{10, 2000, 4000}));
}

TEST_F(CommandExchangeTest, LoginThatLeftOnceReportsNoSendFailure) {
    // Only the first login copy leaves; nobody answers it.
    Serve({.loginAnswer = std::nullopt});
    // From 1000 ms on every send fails; the copy at 0 has already gone out.
    socket_->At(start_ + 1000, [this] { socket_->FailSends(kUnreachable); });
    EXPECT_EQ(client_.RebootDevice(kMac, kIpText, kPassword), DEV_NO_ANSWER);
    // An error is reported only when no copy left; one that went out is enough to leave
    // LastSendError empty.
    EXPECT_EQ(client_.LastSendError(), std::error_code());
    EXPECT_EQ(Times(Sent(true)), (Moments{0, 2000, 4000}));
}

TEST(CommandExchangeSocket, FailureToOpenTheSocketIsReported) {
    FakeClock clock;
    // Options left at their defaults and a factory that yields no socket.
    ProtocolClient client(TestSecret(), {}, clock, [] { return nullptr; });
    Ticket ticket{};
    // Without a socket every call reports DEV_SOCKET_ERROR.
    EXPECT_EQ(client.ChangeDeviceIp(kMac, kIpText, kNewIpText, ""), DEV_SOCKET_ERROR);
    EXPECT_EQ(client.RebootDevice(kMac, kIpText, ""), DEV_SOCKET_ERROR);
    EXPECT_EQ(client.KillDevicePorts(kMac, kIpText, "", 1), DEV_SOCKET_ERROR);
    EXPECT_EQ(client.LoginDevice(kAddress, kMac, "", ticket, 5, false), DEV_SOCKET_ERROR);
}

}  // namespace
}  // namespace quorvel

// The interfaces an operator names for broadcasts (--interface), checked
// before anything is sent.

#include <gtest/gtest.h>

#include "frontend/client_setup.h"

namespace quorvel {
namespace {

NetworkInterface Lan(unsigned index, const char* name, Ipv4Bytes address) {
    return {.index = index, .name = name, .address = address, .up = true, .canBroadcast = true};
}

const std::vector<NetworkInterface> kHost = {
    {.index = 1,
     .name = "lo",
     .address = Ipv4Bytes{127, 0, 0, 1},
     .up = true,
     .canBroadcast = false,
     .loopback = true},
    Lan(2, "eth0", {10, 1, 0, 1}),
    {.index = 3, .name = "eth2", .address = Ipv4Bytes{10, 3, 0, 1}, .canBroadcast = true},
    {.index = 4, .name = "tun0", .address = Ipv4Bytes{10, 8, 0, 2}, .up = true},
    {.index = 5, .name = "eth3", .up = true, .canBroadcast = true},
    Lan(6, "eth1", {10, 2, 0, 1}),
};

struct ChoiceCase {
    std::vector<std::string> names;
    Ipv4Bytes broadcast;
    std::string error;  // empty: accepted
};

TEST(CheckInterfaceChoiceTest, NamesTheFirstWrongInterfaceAndTheUsableOnes) {
    const std::string usable = " (usable: eth0, eth1)";
    const ChoiceCase cases[] = {
        {{}, kLimitedBroadcast, ""},
        {{}, {10, 1, 0, 255}, ""},
        {{"eth1"}, kLimitedBroadcast, ""},
        {{"eth1", "eth0", "eth1"}, kLimitedBroadcast, ""},
        {{"eth9"}, kLimitedBroadcast, "--interface eth9: no such interface here" + usable},
        {{""}, kLimitedBroadcast, "--interface : no such interface here" + usable},
        {{"eth0", "lo"},
         kLimitedBroadcast,
         "--interface lo: a loopback interface leads to no LAN" + usable},
        {{"eth2"}, kLimitedBroadcast, "--interface eth2: the interface is down" + usable},
        {{"tun0"}, kLimitedBroadcast, "--interface tun0: the interface cannot broadcast" + usable},
        {{"eth3"},
         kLimitedBroadcast,
         "--interface eth3: the interface has no IPv4 address" + usable},
        {{"eth0"},
         {10, 1, 0, 255},
         "--interface cannot go with --broadcast 10.1.0.255: a directed broadcast leaves by the "
         "interface of its subnet; only 255.255.255.255 leaves by the interfaces chosen"},
    };
    for (const ChoiceCase& c : cases) {
        ClientOptions options;
        options.broadcast = c.broadcast;
        options.interfaces = c.names;
        EXPECT_EQ(CheckInterfaceChoice(options, kHost), c.error) << testing::PrintToString(c.names);
    }
}

TEST(CheckInterfaceChoiceTest, SaysSoWhenNoInterfaceCanBroadcast) {
    ClientOptions options;
    options.interfaces = {"eth0"};
    EXPECT_EQ(CheckInterfaceChoice(options, std::span(kHost).first(1)),
              "--interface eth0: no such interface here (no interface here can broadcast to a "
              "LAN)");
}

TEST(CheckInterfaceChoiceTest, AWrongNameFailsTheSetUpBeforeTheSecretIsRead) {
    ClientOptions options;
    options.secretFile = "/nonexistent/quorvel-secret";
    options.interfaces = {"no-such-if0"};
    const ClientSetup setup = SetUpProtocolClient(options);
    EXPECT_EQ(setup.failure, SetupFailure::kInterface);
    EXPECT_FALSE(setup.client);
    EXPECT_TRUE(setup.error.starts_with("--interface no-such-if0: no such interface here ("))
        << setup.error;
}

}  // namespace
}  // namespace quorvel

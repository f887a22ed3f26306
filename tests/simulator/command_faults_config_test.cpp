// The login and command fault switches, in the configuration file and on the
// simulator's command line.
#include <gtest/gtest.h>

#include "sim_process.h"
#include "simulator/sim_config.h"

namespace quorvel {
namespace {

// Wraps one faults object in a single-device configuration, so every error path begins with
// devices[0].faults.
std::string WithFaults(const std::string& faults) {
    return R"({"devices": [{"mac": "00-1A-2B-3C-4D-01", "ip": "127.0.0.21", "faults": )" + faults +
           "}]}";
}

TEST(CommandFaultsJson, ReadsEveryCommandFault) {
    const auto result = ParseDevicesJson(WithFaults(
        R"({"deny_login": true, "deny_command": true, "command_reply_type": 255,
            "drop_first": 3, "other_mac": true, "stray_copies": true})"));
    ASSERT_TRUE(result.devices) << result.error;
    const DeviceFaults& faults = (*result.devices)[0].faults;
    EXPECT_TRUE(faults.denyLogin);
    EXPECT_TRUE(faults.denyCommand);
    EXPECT_EQ(faults.commandReplyType, std::optional<std::uint8_t>(255));
    EXPECT_EQ(faults.dropFirst, 3u);
    EXPECT_TRUE(faults.otherMac);
    EXPECT_TRUE(faults.strayCopies);

    // An empty faults object must parse to a default DeviceFaults with every switch off.
    const auto plain = ParseDevicesJson(WithFaults("{}"));
    ASSERT_TRUE(plain.devices);
    EXPECT_EQ((*plain.devices)[0].faults, DeviceFaults{});
}

// Switches accept only JSON booleans, so 1 and "yes" are refused. The reply type must be an
// integer from 0 to 255, and drop_first an integer no greater than 1000. Each refusal must name
// the failing field's full path.
TEST(CommandFaultsJson, RefusesBadValuesNamingTheField) {
    const struct {
        const char* faults;
        const char* expected;
    } cases[] = {
        {R"({"deny_login": 1})", "devices[0].faults.deny_login"},
        {R"({"command_reply_type": 256})", "devices[0].faults.command_reply_type"},
        {R"({"command_reply_type": -1})", "devices[0].faults.command_reply_type"},
        {R"({"command_reply_type": "9"})", "devices[0].faults.command_reply_type"},
        {R"({"drop_first": 1001})", "devices[0].faults.drop_first"},
        {R"({"drop_first": 1.5})", "devices[0].faults.drop_first"},
        {R"({"other_mac": "yes"})", "devices[0].faults.other_mac"},
    };
    for (const auto& c : cases) {
        const auto result = ParseDevicesJson(WithFaults(c.faults));
        EXPECT_FALSE(result.devices) << c.faults;
        EXPECT_NE(result.error.find(c.expected), std::string::npos) << result.error;
    }
}

TEST(CommandFaultsMerge, CommandLineSwitchesAddToTheFilesFaults) {
    DeviceFaults faults;
    faults.dropFirst = 2;
    faults.commandReplyType = 4;
    DeviceFaults extra;
    extra.denyLogin = true;
    extra.otherMac = true;
    MergeFaults(faults, extra);
    EXPECT_TRUE(faults.denyLogin);
    EXPECT_TRUE(faults.otherMac);
    // The extra's default dropFirst and empty reply type leave the file's values alone, so an
    // unset switch never clears a value set in the file.
    EXPECT_EQ(faults.dropFirst, 2u);
    EXPECT_EQ(faults.commandReplyType, std::optional<std::uint8_t>(4));

    extra.dropFirst = 5;
    extra.commandReplyType = 0;
    MergeFaults(faults, extra);
    EXPECT_EQ(faults.dropFirst, 5u);
    // A reply type of 0 still overrides, because the optional is engaged, while dropFirst 5
    // replaces 2.
    EXPECT_EQ(faults.commandReplyType, std::optional<std::uint8_t>(0));
}

TEST(CommandFaultsConfig, RebootTimeIsBounded) {
    SimConfig config;
    config.secret = ProtocolSecret(std::array<std::uint8_t, ProtocolSecret::kSize>{});
    config.rebootMs = kMaxDelayMs;
    // An empty string means the configuration is valid, and kMaxDelayMs itself is allowed.
    EXPECT_EQ(ValidateSimConfig(config), "");
    config.rebootMs = kMaxDelayMs + 1;
    EXPECT_NE(ValidateSimConfig(config).find("reboot"), std::string::npos);
}

TEST(CommandFaultsBinary, SwitchesAreListedAndCheckedOnTheCommandLine) {
    const auto help = test::RunSim({"--help"});
    ASSERT_EQ(help.status, 0);
    for (const char* option : {"--deny-login", "--deny-command", "--command-reply-type",
                               "--drop-first", "--other-mac", "--stray-copies", "--reboot-ms"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--command-reply-type", "256", "--list"},
          {"--drop-first", "-1", "--list"},
          {"--reboot-ms", "60001", "--list"}})
        EXPECT_EQ(test::RunSim(args).status, 64) << args[0];

    const auto listed = test::RunSim({"--deny-login", "--command-reply-type", "4", "--drop-first",
                                      "2", "--other-mac", "--stray-copies", "--deny-command",
                                      "--reboot-ms", "10", "--list"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    // The summary follows a fixed order rather than the order of the arguments: --deny-command
    // came late on the command line but is listed second. The reboot time does not appear in this
    // summary.
    EXPECT_NE(listed.out.find("deny_login,deny_command,command_reply_type=4,drop_first=2,"
                              "other_mac,stray_copies"),
              std::string::npos)
        << listed.out;
}

}  // namespace
}  // namespace quorvel

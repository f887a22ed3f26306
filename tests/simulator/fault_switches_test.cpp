// The fault switches, each through every way in: the command line, the
// configuration file, the listing and the merging of the two.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "sim_process.h"
#include "simulator/device_faults.h"
#include "simulator/device_listing.h"
#include "simulator/sim_config.h"

namespace quorvel {
namespace {

std::string WithFaults(const std::string& faults) {
    return R"({"devices": [{"mac": "00-1A-2B-3C-4D-01", "ip": "127.0.0.21", "faults": )" + faults +
           "}]}";
}

// What switching each fault on looks like, written out by hand so that a
// switch wired to the wrong member, or a member left without a switch, shows.
struct SwitchedOn {
    std::string commandLineValue;  // empty for a flag
    std::string jsonValue;
    DeviceFaults faults;
    std::string listed;
};

const std::map<std::string, SwitchedOn>& Expected() {
    static const std::map<std::string, SwitchedOn> expected{
        {"silent", {"", "true", {.silent = true}, "silent"}},
        {"oversize", {"", "true", {.oversize = true}, "oversize"}},
        {"wrong_digest", {"", "true", {.wrongDigest = true}, "wrong_digest"}},
        {"stale_nonce", {"", "true", {.staleNonce = true}, "stale_nonce"}},
        {"record_ip",
         {"10.0.0.9", "\"10.0.0.9\"", {.recordIp = Ipv4Bytes{10, 0, 0, 9}}, "record_ip=10.0.0.9"}},
        {"delay_ms", {"250", "250", {.delayMs = 250}, "delay_ms=250"}},
        {"refuse_upload", {"", "true", {.refuseUpload = true}, "refuse_upload"}},
        {"short_challenge", {"", "true", {.shortChallenge = true}, "short_challenge"}},
        {"long_challenge", {"", "true", {.longChallenge = true}, "long_challenge"}},
        {"drop_mid_body", {"", "true", {.dropMidBody = true}, "drop_mid_body"}},
        {"stall_body", {"", "true", {.stallBody = true}, "stall_body"}},
        {"no_completion", {"", "true", {.noCompletion = true}, "no_completion"}},
        {"end_body_early", {"4096", "4096", {.endBodyEarly = 4096}, "end_body_early=4096"}},
        {"pause_body", {"250", "250", {.pauseBodyMs = 250}, "pause_body=250"}},
        {"restart_after_upload_ms",
         {"5000", "5000", {.restartAfterUploadMs = 5000}, "restart_after_upload_ms=5000"}},
        {"fallback_after_upload",
         {"", "true", {.fallbackAfterUpload = true}, "fallback_after_upload"}},
        {"never_back_after_upload",
         {"", "true", {.neverBackAfterUpload = true}, "never_back_after_upload"}},
        {"moved_after_upload", {"", "true", {.movedAfterUpload = true}, "moved_after_upload"}},
        {"deny_login", {"", "true", {.denyLogin = true}, "deny_login"}},
        {"deny_command", {"", "true", {.denyCommand = true}, "deny_command"}},
        // 0 is a type like any other: switched on, not off.
        {"command_reply_type", {"0", "0", {.commandReplyType = 0}, "command_reply_type=0"}},
        {"drop_first", {"3", "3", {.dropFirst = 3}, "drop_first=3"}},
        {"other_mac", {"", "true", {.otherMac = true}, "other_mac"}},
        {"stray_copies", {"", "true", {.strayCopies = true}, "stray_copies"}},
        {"silent_after_ms", {"1500", "1500", {.silentAfterMs = 1500}, "silent_after_ms=1500"}},
        {"silent_for_ms", {"2000", "2000", {.silentForMs = 2000}, "silent_for_ms=2000"}},
        {"firmware_change_ms",
         {"3000", "3000", {.firmwareChangeMs = 3000}, "firmware_change_ms=3000"}},
        // Kept in Latin-1, as the device keeps it.
        {"changed_firmware",
         {"2.3.0-\u00e9",
          "\"2.3.0-\u00e9\"",
          {.changedFirmware = "2.3.0-\xE9"},
          "changed_firmware=2.3.0-\u00e9"}},
    };
    return expected;
}

TEST(FaultSwitches, EachIsSetByCommandLineAndFileListedAndMerged) {
    const auto help = test::RunSim({"--help"});
    ASSERT_EQ(help.status, 0);
    for (const FaultSwitch& fault : FaultSwitches()) {
        const std::string key(fault.key);
        SCOPED_TRACE(key);
        const auto found = Expected().find(key);
        ASSERT_NE(found, Expected().end()) << "a switch this test does not know";
        const SwitchedOn& on = found->second;

        EXPECT_NE(help.out.find(fault.Option()), std::string::npos);
        EXPECT_NE(help.out.find(std::string(fault.help)), std::string::npos);

        const auto parsed = ParseDevicesJson(WithFaults("{\"" + key + "\": " + on.jsonValue + "}"));
        ASSERT_TRUE(parsed.devices) << parsed.error;
        EXPECT_EQ(parsed.devices->front().faults, on.faults);
        EXPECT_EQ(DescribeFaults(on.faults), on.listed);

        std::vector<std::string> args{fault.Option()};
        if (!on.commandLineValue.empty())
            args.push_back(on.commandLineValue);
        args.push_back("--list");
        const auto listed = test::RunSim(args);
        EXPECT_EQ(listed.status, 0) << listed.err;
        EXPECT_NE(listed.out.find(" " + on.listed + "\n"), std::string::npos) << listed.out;

        // The command line adds it; a command line without it keeps the file's.
        DeviceFaults healthy;
        MergeFaults(healthy, on.faults);
        EXPECT_EQ(healthy, on.faults);
        DeviceFaults fromFile = on.faults;
        MergeFaults(fromFile, DeviceFaults{});
        EXPECT_EQ(fromFile, on.faults);
    }
    for (const auto& [key, on] : Expected())
        EXPECT_NE(FindFaultSwitch(key), nullptr) << key << " is gone from the table";
}

TEST(FaultSwitches, EveryFaultAtOnceIsListedInTableOrder) {
    DeviceFaults all;
    std::string listed;
    for (const FaultSwitch& fault : FaultSwitches()) {
        const SwitchedOn& on = Expected().at(std::string(fault.key));
        MergeFaults(all, on.faults);
        listed += (listed.empty() ? "" : ",") + on.listed;
    }
    EXPECT_EQ(DescribeFaults(all), listed);
    EXPECT_EQ(DescribeFaults(DeviceFaults{}), "-");
}

TEST(FaultSwitches, CommandLineNumbersAndAddressesReplaceTheFilesOnes) {
    DeviceFaults faults{.recordIp = Ipv4Bytes{10, 0, 0, 1}, .commandReplyType = 4, .dropFirst = 2};
    MergeFaults(faults, DeviceFaults{.denyLogin = true});
    EXPECT_EQ(faults, (DeviceFaults{.recordIp = Ipv4Bytes{10, 0, 0, 1},
                                    .denyLogin = true,
                                    .commandReplyType = 4,
                                    .dropFirst = 2}));
    MergeFaults(
        faults,
        DeviceFaults{.recordIp = Ipv4Bytes{10, 0, 0, 2}, .commandReplyType = 0, .dropFirst = 5});
    EXPECT_EQ(faults, (DeviceFaults{.recordIp = Ipv4Bytes{10, 0, 0, 2},
                                    .denyLogin = true,
                                    .commandReplyType = 0,
                                    .dropFirst = 5}));
}

TEST(FaultSwitches, BadValuesAreRefusedInTheFileAndOnTheCommandLine) {
    for (const FaultSwitch& fault : FaultSwitches()) {
        const std::string key(fault.key);
        SCOPED_TRACE(key);
        std::vector<std::string> badJson;
        std::vector<std::string> badArgument;
        switch (fault.Kind()) {
            case FaultKind::kFlag:
                badJson = {"1", "\"yes\"", "null"};
                break;
            case FaultKind::kNumber:
                badJson = {"-1",    std::to_string(fault.most + 1), "1.5", "\"9\"",
                           "1e300", "18446744073709551615",         "[1]"};
                badArgument = {"-1", std::to_string(fault.most + 1), "1.5", "x"};
                break;
            case FaultKind::kAddress:
                badJson = {"\"x\"", "\"10.0.0.256\"", "\"10.9\"", "7", "{}"};
                badArgument = {"x", "10.0.0.256", "10.9"};
                break;
            case FaultKind::kText:
                badJson = {"7", "null", "\"\\u0100\""};
                badArgument = {"\u0100"};
                break;
        }
        for (const std::string& value : badJson) {
            const auto result = ParseDevicesJson(WithFaults("{\"" + key + "\": " + value + "}"));
            EXPECT_FALSE(result.devices) << value;
            EXPECT_NE(result.error.find("devices[0].faults." + key), std::string::npos)
                << value << " gave: " << result.error;
        }
        for (const std::string& value : badArgument) {
            const auto run = test::RunSim({fault.Option(), value, "--list"});
            EXPECT_EQ(run.status, 64) << value;
            EXPECT_NE(run.err.find(fault.Option()), std::string::npos) << value << ": " << run.err;
        }
    }
}

TEST(FaultSwitches, UnknownKeysAreRefused) {
    for (const char* faults : {R"({"mute": true})", R"({"wrong-digest": true})"}) {
        const auto result = ParseDevicesJson(WithFaults(faults));
        EXPECT_FALSE(result.devices) << faults;
        EXPECT_NE(result.error.find("devices[0].faults: unknown fault"), std::string::npos)
            << result.error;
    }
}

}  // namespace
}  // namespace quorvel

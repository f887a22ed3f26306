// The built quorvel binary on command lines that end before any traffic:
// help, version, usage errors, refused addresses and secret problems.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>

#include "child_process.h"
#include "frontend/address_refusal.h"
#include "quorvel_binary.h"
#include "support/scratch_dir.h"

namespace quorvel::test {
namespace {

using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

class QuorvelArguments : public testing::Test {
protected:
    // Runs quorvel where no secret can be found unless a test names one, so
    // nothing is sent if a command line were wrongly accepted.
    ChildResult Quorvel(const std::vector<std::string>& args,
                        std::map<std::string, std::string> environment = {}) {
        environment.try_emplace("QUORVEL_SECRET_FILE", missingSecret_.string());
        environment.try_emplace("XDG_CONFIG_HOME", scratch_.Path().string());
        return RunChild(QuorvelBinary(), args, {.environment = environment});
    }

    ScratchDir scratch_;
    std::filesystem::path missingSecret_ = scratch_.Path() / "no-such-secret";
};

TEST_F(QuorvelArguments, VersionAndHelpExitZero) {
    const ChildResult version = Quorvel({"--version"});
    EXPECT_TRUE(version.exited);
    EXPECT_EQ(version.exitStatus, 0);
    // The same version as the package and the other programs.
    EXPECT_EQ(version.out, "quorvel " QUORVEL_VERSION "\n");

    const ChildResult help = Quorvel({"--help"});
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_THAT(help.out, HasSubstr("search"));
    EXPECT_THAT(help.out, HasSubstr("connect"));
    EXPECT_THAT(help.out, HasSubstr("--secret-file"));
    EXPECT_THAT(help.out, HasSubstr("--interface NAME"));

    const ChildResult searchHelp = Quorvel({"search", "--help"});
    EXPECT_EQ(searchHelp.exitStatus, 0);
    EXPECT_THAT(searchHelp.out, HasSubstr("--seconds"));
    EXPECT_THAT(searchHelp.out, HasSubstr("--json"));
}

TEST_F(QuorvelArguments, BadCommandLinesExit64) {
    const std::vector<std::vector<std::string>> commandLines = {
        {},
        {"frobnicate"},
        {"search", "--bogus"},
        {"search", "--seconds", "3601"},
        {"search", "--seconds", "-1"},
        {"search", "--seconds", "soon"},
        {"--port", "0", "search"},
        {"--port", "65536", "search"},
        {"search", "--port", "x"},
        {"--broadcast", "0.0.0.0", "search"},
        {"search", "--broadcast", "0"},
        {"search", "--broadcast", "lan.example"},
        {"search", "--broadcast", "127.255.255.255 "},
        {"search", "--broadcast", "127.255.255"},
        {"search", "--broadcast", "0x7f.255.255.255"},
        {"search", "--broadcast", "127.255.255.0255"},
        {"search", "--broadcast", "2147483647"},
        {"connect", "127.0.0.011"},
        {"connect", "2130706443"},
        {"connect"},
        {"connect", "127.0.0.11", "127.0.0.12"},
    };
    for (const auto& args : commandLines) {
        const ChildResult result = Quorvel(args);
        const std::string shown = testing::PrintToString(args);
        EXPECT_TRUE(result.exited) << shown;
        EXPECT_EQ(result.exitStatus, 64) << shown << "\n" << result.err;
        EXPECT_THAT(result.out, IsEmpty()) << shown;
        EXPECT_THAT(result.err, Not(IsEmpty())) << shown;
    }
}

TEST_F(QuorvelArguments, SearchOfZeroToAnHourIsAccepted) {
    // Accepted values get as far as the secret, which is missing here.
    for (const char* seconds : {"0", "3600"})
        EXPECT_EQ(Quorvel({"search", "--seconds", seconds}).exitStatus, 78) << seconds;
}

TEST_F(QuorvelArguments, RefusedDeviceAddressExits64BeforeTheSecretIsRead) {
    const std::string addresses[] = {
        "0.0.0.0",          "255.255.255.255", "1.2.3.256", "abc", "", "127.0.0.1x", " 127.0.0.11",
        "010.001.002.0003",  // a valid address, but 16 characters
    };
    for (const std::string& address : addresses) {
        for (const auto& args : {std::vector<std::string>{"connect", address},
                                 std::vector<std::string>{"connect", "--json", address}}) {
            const ChildResult result = Quorvel(args);
            EXPECT_EQ(result.exitStatus, 64) << "[" << address << "]\n" << result.err;
            // The prompt's message, with the reason on a line of its own.
            EXPECT_EQ(result.err, *TypedAddressRefusal(address) + "\n");
            EXPECT_THAT(result.out, IsEmpty());
        }
    }
}

TEST_F(QuorvelArguments, MissingSecretExits78NamingThePath) {
    // Given on the command line, before or after the command, and through the environment.
    const std::string path = missingSecret_.string();
    const std::vector<std::vector<std::string>> commandLines = {
        {"--secret-file", path, "search", "--seconds", "0"},
        {"connect", "127.0.0.12", "--secret-file", path},
        {"search", "--seconds", "0"},
    };
    for (const auto& args : commandLines) {
        const ChildResult result = Quorvel(args);
        EXPECT_EQ(result.exitStatus, 78) << testing::PrintToString(args);
        EXPECT_THAT(result.err, HasSubstr(path));
        EXPECT_THAT(result.out, IsEmpty());
    }
}

TEST_F(QuorvelArguments, WithoutAnyPlaceForTheSecretExits78) {
    const ChildResult result =
        Quorvel({"search", "--seconds", "0"},
                {{"QUORVEL_SECRET_FILE", ""}, {"XDG_CONFIG_HOME", ""}, {"HOME", ""}});
    EXPECT_EQ(result.exitStatus, 78);
    EXPECT_THAT(result.err, HasSubstr("No protocol secret file is set and HOME names no folder"));
}

TEST_F(QuorvelArguments, UsageErrorsSayWhatIsWrong) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"frobnicate"},
         "Unknown command 'frobnicate'; the commands are search, watch, exporter, connect, set-ip, "
         "reboot, kill-ports, upgrade, image.\n"},
        {{"--port", "9000", "frobnicate", "--seconds", "1"},
         "Unknown command 'frobnicate'; the commands are search, watch, exporter, connect, set-ip, "
         "reboot, kill-ports, upgrade, image.\n"},
        // A flag takes no value: the word after it is still the command.
        {{"--version", "frobnicate"},
         "Unknown command 'frobnicate'; the commands are search, watch, exporter, connect, set-ip, "
         "reboot, kill-ports, upgrade, image.\n"},
        {{"search", "--seconds", "soon"},
         "--seconds: give a whole number of seconds from 0 to 3600, not 'soon'\n"},
        {{"search", "--seconds", "7s"},
         "--seconds: give a whole number of seconds from 0 to 3600, not '7s'\n"},
        {{"--secret-file", "", "search"}, "--secret-file: the path is empty\n"},
        {{"watch", "--interval", "0"}, "--interval: Value 0 not in range 1 to 86400\n"},
        {{"watch", "--seconds", "0"},
         "--seconds 0 asks no device without --range: give 1 second or more\n"},
    };
    for (const Case& c : cases) {
        const ChildResult result = Quorvel(c.args);
        EXPECT_EQ(result.exitStatus, 64) << testing::PrintToString(c.args);
        EXPECT_THAT(result.err, testing::StartsWith(c.message));
    }
}

TEST_F(QuorvelArguments, InterfacesThatCannotBroadcastExit64BeforeTheSecretIsRead) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--interface", "no-such-if0", "search"},
         "--interface no-such-if0: no such interface here ("},
        {{"search", "--interface", "lo"}, "--interface lo: a loopback interface leads to no LAN ("},
        {{"reboot", "02-51-00-00-00-01", "--interface=no-such-if0"},
         "--interface no-such-if0: no such interface here ("},
        {{"--interface", "lo", "--broadcast", "127.255.255.255", "search"},
         "--interface cannot go with --broadcast 127.255.255.255: a directed broadcast leaves by "
         "the interface of its subnet"},
    };
    for (const Case& c : cases) {
        const ChildResult result = Quorvel(c.args);
        EXPECT_EQ(result.exitStatus, 64) << testing::PrintToString(c.args);
        EXPECT_THAT(result.err, testing::StartsWith(c.message));
        EXPECT_THAT(result.out, IsEmpty());
    }
}

TEST_F(QuorvelArguments, OutputThatCannotBeWrittenExits74) {
    // No secret and no device needed: what image verify finds goes out.
    const auto body = scratch_.WriteFile("body.bin", "firmware");
    const auto image = scratch_.Path() / "fw.hex";
    ASSERT_EQ(Quorvel({"image", "pack", body.string(), image.string()}).exitStatus, 0);
    const std::string verify = std::string(QuorvelBinary()) + " image verify " + image.string() +
                               " >/dev/full 2>" + (scratch_.Path() / "err.txt").string();
    const int verified = std::system(verify.c_str());
    ASSERT_TRUE(WIFEXITED(verified));
    EXPECT_EQ(WEXITSTATUS(verified), 74);
    std::ifstream err(scratch_.Path() / "err.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(err), {}),
              "Cannot write the output: No space left on device\n");
}

TEST_F(QuorvelArguments, MalformedSecretExits78WithoutShowingTheFile) {
    std::string tooShort;  // 54 digits, distinctive enough to spot in any output
    for (int i = 0; i < 9; ++i)
        tooShort += "c0ffee";
    const std::string tooLong = tooShort + "c0ffee";
    const std::string notHex = tooShort.substr(0, 50) + "secret";
    for (const std::string& text : {tooShort, tooLong, notHex, std::string()}) {
        const auto file = scratch_.WriteFile("malformed-secret", text);
        const ChildResult result =
            Quorvel({"search", "--seconds", "0", "--secret-file", file.string()});
        EXPECT_EQ(result.exitStatus, 78) << text;
        EXPECT_THAT(result.err, HasSubstr(file.string()));
        EXPECT_THAT(result.out, IsEmpty());
        EXPECT_THAT(result.err, Not(HasSubstr("c0ffee")));
    }
}

TEST_F(QuorvelArguments, WithoutMd5Exits70BeforeAnyTraffic) {
    // An OpenSSL configuration that loads only the base provider, as a
    // FIPS-style set-up might, offers no MD5.
    const auto config = scratch_.WriteFile("openssl.cnf",
                                           "openssl_conf = openssl_init\n"
                                           "[openssl_init]\n"
                                           "providers = provider_sect\n"
                                           "[provider_sect]\n"
                                           "base = base_sect\n"
                                           "[base_sect]\n"
                                           "activate = 1\n");
    const auto secret = scratch_.WriteFile("secret", std::string(56, 'a'));
    const ChildResult result =
        Quorvel({"--secret-file", secret.string(), "--broadcast", "127.255.255.255", "search"},
                {{"OPENSSL_CONF", config.string()}});
    EXPECT_EQ(result.exitStatus, 70);
    EXPECT_THAT(result.err, HasSubstr("MD5"));
    EXPECT_THAT(result.out, IsEmpty());
}

}  // namespace
}  // namespace quorvel::test

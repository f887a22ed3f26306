#include "frontend/password_map.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace quorvel {
namespace {

using testing::HasSubstr;
using testing::Not;

constexpr MacBytes kFirst{0x02, 0x51, 0x0D, 0x00, 0x00, 0x0C};
constexpr MacBytes kSecond{0x02, 0x51, 0x00, 0x00, 0x00, 0xAB};

std::string PasswordOf(const PasswordMap& map, const MacBytes& mac) {
    const DevicePassword* password = map.Find(mac);
    return password != nullptr ? std::string(password->Text()) : "(none)";
}

TEST(PasswordMapTest, TakesEachMacWithTheRestOfItsLine) {
    const struct {
        const char* text;
        const char* first;
        const char* second;
    } cases[] = {
        {"02-51-0D-00-00-0C pw\n", "pw", "(none)"},
        // Either case and either separator, as a MAC address is typed.
        {"02:51:0d:00:00:0c pw\n02-51-00-00-00-ab other", "pw", "other"},
        // Blanks lead and separate; the password keeps its own, a '\r' goes.
        {"  02-51-0D-00-00-0C \t p4ss word \r\n", "p4ss word ", "(none)"},
        // Comments, blank lines and a '#' inside a password.
        {"# devices of rack 1\n\n   \n\t# indented\n02-51-0D-00-00-0C #not-a-comment\n",
         "#not-a-comment", "(none)"},
        {"", "(none)", "(none)"},
    };
    for (const auto& c : cases) {
        const PasswordMapLoad load = ParsePasswordMap(c.text);
        ASSERT_TRUE(load.map) << c.text << ": " << load.error;
        EXPECT_EQ(PasswordOf(*load.map, kFirst), c.first) << c.text;
        EXPECT_EQ(PasswordOf(*load.map, kSecond), c.second) << c.text;
    }
    const std::string longest(kLongestDevicePassword, 'p');
    const PasswordMapLoad load = ParsePasswordMap("02-51-0D-00-00-0C " + longest);
    ASSERT_TRUE(load.map) << load.error;
    EXPECT_EQ(PasswordOf(*load.map, kFirst), longest);
}

TEST(PasswordMapTest, AMalformedLineIsRefusedByNumberWithoutShowingIt) {
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"# ok\n02-51-0D-00-00-0C\n", "line 2: no password follows the MAC address"},
        {"02-51-0D-00-00-0C   \r\n", "line 1: no password follows the MAC address"},
        {"secret-pw 02-51-0D-00-00-0C\n",
         "line 1: it does not start with a MAC address such as 02-51-0D-00-00-0C"},
        {"\n\n02-51-0D-00-00-0Csecret\n",
         "line 3: it does not start with a MAC address such as 02-51-0D-00-00-0C"},
        {"02-51-0D:00-00-0C secret\n",
         "line 1: it does not start with a MAC address such as 02-51-0D-00-00-0C"},
        {"02510D00000C secret\n",
         "line 1: it does not start with a MAC address such as 02-51-0D-00-00-0C"},
        {"02-51-0D-00-00-0C " + std::string(kLongestDevicePassword + 1, 's') + "\n",
         "line 1: the password is longer than 32 characters"},
        {"02-51-0D-00-00-0C secret\n02:51:0d:00:00:0c secret\n",
         "line 2: 02-51-0D-00-00-0C has a line already"},
    };
    for (const auto& c : cases) {
        const PasswordMapLoad load = ParsePasswordMap(c.text);
        EXPECT_FALSE(load.map) << c.text;
        EXPECT_EQ(load.error, c.error) << c.text;
        EXPECT_THAT(load.error, Not(HasSubstr("secret"))) << c.text;
    }
}

TEST(PasswordMapTest, AFileOthersCanReadIsTakenWithAWarning) {
    test::ScratchDir scratch;
    const auto path = scratch.WriteFile("map", "02-51-0D-00-00-0C pw\n");
    for (const auto& [mode, warned] : {std::pair{0600, false}, std::pair{0400, false},
                                       std::pair{0640, true}, std::pair{0604, true}}) {
        std::filesystem::permissions(path, static_cast<std::filesystem::perms>(mode));
        const PasswordMapLoad load = LoadPasswordMap(path);
        ASSERT_TRUE(load.map) << load.error;
        EXPECT_EQ(PasswordOf(*load.map, kFirst), "pw");
        EXPECT_EQ(load.warning.empty(), !warned) << std::oct << mode;
        if (warned) {
            EXPECT_EQ(load.warning, "Warning: the password map " + path.string() +
                                        " can be read by other users; restrict it with 'chmod "
                                        "600 " +
                                        path.string() + "'");
        }
    }
}

TEST(PasswordMapTest, RefusesWhatIsNoMapFileNamingThePath) {
    test::ScratchDir scratch;
    const auto fifo = scratch.Path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto huge = scratch.WriteFile("huge", "02-51-0D-00-00-0C pw\n");
    std::filesystem::resize_file(huge, kLargestPasswordMap + 1);
    const auto bad = scratch.WriteFile("bad", "02-51-0D-00-00-0C pw\nnonsense\n");
    const struct {
        std::filesystem::path path;
        std::string error;
    } cases[] = {
        {scratch.Path() / "missing", "Cannot read the password map " +
                                         (scratch.Path() / "missing").string() +
                                         ": No such file or directory"},
        {fifo, "Cannot read the password map " + fifo.string() + ": is a FIFO"},
        {huge, "Cannot read the password map " + huge.string() + ": is longer than 1048576 bytes"},
        {bad, "The password map " + bad.string() +
                  " is malformed: line 2: it does not start with a MAC address such as "
                  "02-51-0D-00-00-0C"},
    };
    for (const auto& c : cases) {
        const PasswordMapLoad load = LoadPasswordMap(c.path);
        EXPECT_FALSE(load.map) << c.path;
        EXPECT_EQ(load.error, c.error);
    }
}

}  // namespace
}  // namespace quorvel

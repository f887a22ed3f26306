#include "frontend/device_password.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/scratch_dir.h"

namespace quorvel {
namespace {

TEST(PasswordFileTest, FirstLineWithoutItsEnd) {
    test::ScratchDir scratch;
    std::string error;
    const struct {
        const char* content;
        const char* password;
    } cases[] = {{"pw-2\n", "pw-2"}, {"pw-2\r\nnext\n", "pw-2"}, {"no end", "no end"},
                 {"", ""},           {"\nsecond\n", ""},         {" spaced pw \n", " spaced pw "}};
    for (const auto& c : cases) {
        const auto file = scratch.WriteFile("pw", c.content);
        const auto password = ReadPasswordFile(file, error);
        ASSERT_TRUE(password) << error;
        EXPECT_EQ(password->Text(), c.password);
    }
}

TEST(PasswordFileTest, OnlyTheFirstBytesOfARegularFileAreRead) {
    test::ScratchDir scratch;
    std::string error;
    // 32 characters are the most a device takes.
    const std::string longest(kLongestDevicePassword, 'p');
    auto password = ReadPasswordFile(scratch.WriteFile("32", longest + "\r\n"), error);
    ASSERT_TRUE(password) << error;
    EXPECT_EQ(password->Text(), longest);

    // A huge file is no burden: only its first line counts.
    const auto huge = scratch.WriteFile("huge", "pw\n");
    std::filesystem::resize_file(huge, std::uintmax_t{1} << 30);
    password = ReadPasswordFile(huge, error);
    ASSERT_TRUE(password) << error;
    EXPECT_EQ(password->Text(), "pw");
}

TEST(PasswordFileTest, RefusesWhatIsNoPasswordFileNamingThePathAndWhy) {
    test::ScratchDir scratch;
    const auto fifo = scratch.Path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::filesystem::path path;
        std::string why;
    } cases[] = {
        {scratch.Path() / "missing", ": No such file or directory"},
        {scratch.Path(), ": is a directory"},
        {fifo, ": is a FIFO"},
        {"/dev/zero", ": is a device"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(ReadPasswordFile(c.path, error)) << c.path;
        EXPECT_EQ(error, "Cannot read the password file " + c.path.string() + c.why);
    }
    const auto tooLong = scratch.WriteFile("33", std::string(kLongestDevicePassword + 1, 'p'));
    std::string error;
    EXPECT_FALSE(ReadPasswordFile(tooLong, error));
    EXPECT_EQ(error, "The password in " + tooLong.string() + " is longer than 32 characters");
}

}  // namespace
}  // namespace quorvel

#include "frontend/device_password.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "frontend/private_text.h"
#include "protocol/file_descriptor.h"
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

TEST(PasswordInputTest, AFirstLineIsTakenWhileItsWriterHoldsThePipeOpen) {
    // As a program hands the password over and waits for the tool: the
    // line's end is enough, not the pipe's.
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    FileDescriptor readEnd(fds[0]);
    FileDescriptor writeEnd(fds[1]);
    const std::string text = "pw-3\r\nnot this\n";
    ASSERT_EQ(::write(writeEnd.Get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    PrivateText line;
    ASSERT_TRUE(ReadPrivateText("/proc/self/fd/" + std::to_string(readEnd.Get()), 1024, true, line))
        << line.Problem();
    EXPECT_EQ(line.View(), "pw-3\r");

    // The process's own standard input, with a line longer than a password.
    const FileDescriptor saved(::dup(STDIN_FILENO));
    const std::string longer(kLongestDevicePassword + 1, 'p');
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    readEnd = FileDescriptor(fds[0]);
    writeEnd = FileDescriptor(fds[1]);
    ASSERT_EQ(::write(writeEnd.Get(), longer.data(), longer.size()),
              static_cast<ssize_t>(longer.size()));
    writeEnd.Reset();
    ASSERT_EQ(::dup2(readEnd.Get(), STDIN_FILENO), STDIN_FILENO);
    std::string error;
    const auto password = ReadPasswordInput(error);
    ::dup2(saved.Get(), STDIN_FILENO);
    EXPECT_FALSE(password);
    EXPECT_EQ(error, "The password on standard input is longer than 32 characters");
}

}  // namespace
}  // namespace quorvel

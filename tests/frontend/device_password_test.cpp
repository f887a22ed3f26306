#include "frontend/device_password.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <stop_token>

#include "base/file_descriptor.h"
#include "frontend/private_text.h"
#include "support/eventually.h"
#include "support/scratch_dir.h"

namespace quorvel {
namespace {

using namespace std::string_literals;

TEST(PasswordFileTest, FirstLineWithoutItsEnd) {
    test::ScratchDir scratch;
    std::string error;
    const struct {
        const char* content;
        const char* password;
    } cases[] = {{"pw-2\n", "pw-2"},
                 {"pw-2\nnext\r\n", "pw-2"},
                 {"no end", "no end"},
                 {"", ""},
                 {"\nsecond\n", ""},
                 {" spaced pw \n", " spaced pw "},
                 // As some editors start a UTF-8 file.
                 {"\xEF\xBB\xBF"
                  "pw-2\n",
                  "pw-2"},
                 {"\xEF\xBB\xBF", ""}};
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
    for (const std::string& content : {longest + "\n", "\xEF\xBB\xBF" + longest + "\n"}) {
        const auto password = ReadPasswordFile(scratch.WriteFile("32", content), error);
        ASSERT_TRUE(password) << error;
        EXPECT_EQ(password->Text(), longest);
    }

    // A huge file is no burden: only its first line counts.
    const auto huge = scratch.WriteFile("huge", "pw\n");
    std::filesystem::resize_file(huge, std::uintmax_t{1} << 30);
    const auto password = ReadPasswordFile(huge, error);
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

    // Neither a carriage return nor a NUL byte is taken as part of the
    // password, nor dropped from one that really holds it.
    const auto crlf = scratch.WriteFile("crlf", "secret\r\n");
    EXPECT_FALSE(ReadPasswordFile(crlf, error));
    EXPECT_EQ(error, "The password file " + crlf.string() +
                         " is malformed: line 1: it ends in a carriage return (CRLF line ends); "
                         "save the file with LF line ends");
    const auto nul = scratch.WriteFile("nul", "sec\0ret\n"s);
    EXPECT_FALSE(ReadPasswordFile(nul, error));
    EXPECT_EQ(error,
              "The password file " + nul.string() + " is malformed: line 1: it holds a NUL byte");
}

// Puts fd in place of the process's standard input for its lifetime.
class StandardInputFrom {
public:
    explicit StandardInputFrom(int fd) : saved_(::dup(STDIN_FILENO)) {
        EXPECT_EQ(::dup2(fd, STDIN_FILENO), STDIN_FILENO);
    }
    ~StandardInputFrom() { ::dup2(saved_.Get(), STDIN_FILENO); }
    StandardInputFrom(const StandardInputFrom&) = delete;
    StandardInputFrom& operator=(const StandardInputFrom&) = delete;

private:
    FileDescriptor saved_;
};

// What is left to read of fd: all of it, up to its end.
std::string RestOf(int fd) {
    std::string rest;
    char buffer[256];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        rest.append(buffer, static_cast<std::size_t>(got));
    return rest;
}

TEST(PasswordInputTest, AFileIsReadFromWhereAnEarlierReaderLeftIt) {
    // As (read -r name; quorvel ... --password-file -) < file leaves it.
    test::ScratchDir scratch;
    const auto path = scratch.WriteFile("input", "rack 4\npw-4\nfor the next reader\n");
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::lseek(file.Get(), 7, SEEK_SET), 7);
    std::string error;
    std::optional<DevicePassword> password;
    {
        const StandardInputFrom input(file.Get());
        password = ReadPasswordInput(error);
    }
    ASSERT_TRUE(password) << error;
    EXPECT_EQ(password->Text(), "pw-4");
    // Only its line was taken: the next reader goes on after it.
    EXPECT_EQ(RestOf(file.Get()), "for the next reader\n");
}

TEST(PasswordInputTest, ASocketIsReadAsAPipe) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    const FileDescriptor ours(fds[0]);
    const FileDescriptor theirs(fds[1]);
    const std::string text = "pw-5\nfor the next reader";
    ASSERT_EQ(::write(ours.Get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::shutdown(ours.Get(), SHUT_WR);
    std::string error;
    std::optional<DevicePassword> password;
    {
        // The writer keeps its end open: the line's end is enough.
        const StandardInputFrom input(theirs.Get());
        password = ReadPasswordInput(error);
    }
    ASSERT_TRUE(password) << error;
    EXPECT_EQ(password->Text(), "pw-5");
    EXPECT_EQ(RestOf(theirs.Get()), "for the next reader");
}

TEST(PasswordInputTest, RefusesALineByTheRulesOfAFile) {
    const struct {
        std::string text;
        std::string error;  // empty: the password is "pw-6"
    } cases[] = {
        {"\xEF\xBB\xBFpw-6\n", ""},
        {"pw-6\r\n",
         "The password on standard input is malformed: line 1: it ends in a carriage return (CRLF "
         "line ends); save the file with LF line ends"},
        {"pw\0-6\n"s, "The password on standard input is malformed: line 1: it holds a NUL byte"},
    };
    for (const auto& c : cases) {
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        const FileDescriptor readEnd(fds[0]);
        FileDescriptor writeEnd(fds[1]);
        ASSERT_EQ(::write(writeEnd.Get(), c.text.data(), c.text.size()),
                  static_cast<ssize_t>(c.text.size()));
        writeEnd.Reset();
        std::string error;
        std::optional<DevicePassword> password;
        {
            const StandardInputFrom input(readEnd.Get());
            password = ReadPasswordInput(error);
        }
        EXPECT_EQ(password.has_value(), c.error.empty()) << testing::PrintToString(c.text);
        EXPECT_EQ(error, c.error) << testing::PrintToString(c.text);
        if (password) {
            EXPECT_EQ(password->Text(), "pw-6");
        }
    }
}

TEST(PasswordInputTest, AStopRequestEndsTheWaitForAWriterThatNeverEnds) {
    // The writer holds the pipe open and has sent part of a line.
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const FileDescriptor readEnd(fds[0]);
    const FileDescriptor writeEnd(fds[1]);
    ASSERT_EQ(::write(writeEnd.Get(), "pw", 2), 2);
    const StandardInputFrom input(readEnd.Get());
    std::stop_source stop;
    std::string error;
    auto reading =
        std::async(std::launch::async, [&] { return ReadPasswordInput(error, stop.get_token()); });
    // The part is taken: the reader waits for the rest.
    ASSERT_TRUE(test::Eventually([&] {
        int queued = -1;
        return ::ioctl(writeEnd.Get(), FIONREAD, &queued) == 0 && queued == 0;
    }));
    stop.request_stop();
    // Far sooner than the writer's deadline.
    ASSERT_EQ(reading.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(reading.get());
    EXPECT_EQ(error, "Cannot read the password from standard input: stopped");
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

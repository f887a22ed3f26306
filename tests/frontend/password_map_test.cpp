#include "frontend/password_map.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "base/file_descriptor.h"
#include "support/eventually.h"
#include "support/scratch_dir.h"

namespace quorvel {
namespace {

using testing::HasSubstr;
using testing::Not;
using namespace std::string_literals;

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
        // Blanks lead and separate; the password keeps its own.
        {"  02-51-0D-00-00-0C \t p4ss word \n", "p4ss word ", "(none)"},
        // A byte-order mark, as some editors start a UTF-8 file.
        {"\xEF\xBB\xBF"
         "02-51-0D-00-00-0C pw\n",
         "pw", "(none)"},
        {"\xEF\xBB\xBF# rack 1\n02-51-00-00-00-ab other\n", "(none)", "other"},
        // Comments, blank lines and a '#' inside a password.
        {"# devices of rack 1\n\n   \n\t# indented\n02-51-0D-00-00-0C #not-a-comment\n",
         "#not-a-comment", "(none)"},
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
        {"02-51-0D-00-00-0C   \n", "line 1: no password follows the MAC address"},
        // CRLF line ends: the '\r' would be taken as the password's last
        // character, or dropped from one that really ends in it.
        {"02-51-0D-00-00-0C secret\r\n",
         "line 1: it ends in a carriage return (CRLF line ends); save the file with LF line "
         "ends"},
        {"# rack 1\r\n02-51-0D-00-00-0C secret\r\n",
         "line 1: it ends in a carriage return (CRLF line ends); save the file with LF line "
         "ends"},
        {"02-51-0D-00-00-0C pw\n02-51-00-00-00-AB secret\r",
         "line 2: it ends in a carriage return (CRLF line ends); save the file with LF line "
         "ends"},
        {"02-51-0D-00-00-0C pw\n02-51-00-00-00-AB sec\0ret\n"s, "line 2: it holds a NUL byte"},
        {"#\0secret\n02-51-0D-00-00-0C pw\n"s, "line 1: it holds a NUL byte"},
        // A mark anywhere but at the start is no blank.
        {"02-51-0D-00-00-0C pw\n\xEF\xBB\xBF"
         "02-51-00-00-00-AB secret\n",
         "line 2: it does not start with a MAC address such as 02-51-0D-00-00-0C"},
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
        // A map named to give passwords that gives none.
        {"", "it gives no device a password"},
        {"\xEF\xBB\xBF", "it gives no device a password"},
        {"# rack 1, nothing yet\n\n  \n", "it gives no device a password"},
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
    // Nobody writes to it: it reads as empty at once, and gives no password.
    const auto fifo = scratch.Path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto huge = scratch.WriteFile("huge", "02-51-0D-00-00-0C pw\n");
    std::filesystem::resize_file(huge, kLargestPasswordMap + 1);
    const auto bad = scratch.WriteFile("bad", "02-51-0D-00-00-0C pw\nnonsense\n");
    const auto empty = scratch.WriteFile("empty", "");
    const auto crlf = scratch.WriteFile("crlf", "02-51-0D-00-00-0C secret\r\n");
    const auto noEntry = [](const std::filesystem::path& path) {
        return "The password map " + path.string() +
               " gives no device a password: it needs a line \"MAC password\" for each device";
    };
    const struct {
        std::filesystem::path path;
        std::string error;
    } cases[] = {
        {scratch.Path() / "missing", "Cannot read the password map " +
                                         (scratch.Path() / "missing").string() +
                                         ": No such file or directory"},
        {scratch.Path(),
         "Cannot read the password map " + scratch.Path().string() + ": is a directory"},
        {"/dev/null", "Cannot read the password map /dev/null: is a device"},
        {huge, "Cannot read the password map " + huge.string() + ": is longer than 1048576 bytes"},
        {bad, "The password map " + bad.string() +
                  " is malformed: line 2: it does not start with a MAC address such as "
                  "02-51-0D-00-00-0C"},
        {crlf, "The password map " + crlf.string() +
                   " is malformed: line 1: it ends in a carriage return (CRLF line ends); save "
                   "the file with LF line ends"},
        {empty, noEntry(empty)},
        {fifo, noEntry(fifo)},
        // Its size says 0, yet it reads as a line that is no map line.
        {"/proc/self/comm",
         "The password map /proc/self/comm is malformed: line 1: it does not start with a MAC "
         "address such as 02-51-0D-00-00-0C"},
    };
    for (const auto& c : cases) {
        const PasswordMapLoad load = LoadPasswordMap(c.path);
        EXPECT_FALSE(load.map) << c.path;
        EXPECT_EQ(load.error, c.error);
    }
}

TEST(PasswordMapTest, APipeIsReadToItsEnd) {
    // As --password-map <(command) gives it: /dev/fd/N, a pipe whose writer
    // may still be writing when the map is opened.
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    FileDescriptor readEnd(fds[0]);
    FileDescriptor writeEnd(fds[1]);
    const std::string first = "# rack 1\n02-51-0D-00-00-0C pw\n";
    ASSERT_EQ(::write(writeEnd.Get(), first.data(), first.size()),
              static_cast<ssize_t>(first.size()));
    const std::filesystem::path path = "/proc/self/fd/" + std::to_string(readEnd.Get());
    auto loading = std::async(std::launch::async, [&] { return LoadPasswordMap(path); });
    const std::string second = "02-51-00-00-00-ab other\n";
    ASSERT_EQ(::write(writeEnd.Get(), second.data(), second.size()),
              static_cast<ssize_t>(second.size()));
    writeEnd.Reset();
    const PasswordMapLoad load = loading.get();
    ASSERT_TRUE(load.map) << load.error;
    EXPECT_EQ(PasswordOf(*load.map, kFirst), "pw");
    EXPECT_EQ(PasswordOf(*load.map, kSecond), "other");
    EXPECT_EQ(load.warning, "");

    // A pipe is bounded as a file is: the writer is never blocked, as the
    // reader stops reading once the map is too long.
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    readEnd = FileDescriptor(fds[0]);
    writeEnd = FileDescriptor(fds[1]);
    const std::string longPath = "/proc/self/fd/" + std::to_string(readEnd.Get());
    auto refusing = std::async(std::launch::async, [&] { return LoadPasswordMap(longPath); });
    const std::string comments(64 * 1024, '#');
    std::size_t written = 0;
    while (written <= kLargestPasswordMap) {
        const ssize_t put = ::write(writeEnd.Get(), comments.data(), comments.size());
        if (put > 0) {
            written += static_cast<std::size_t>(put);
            continue;
        }
        ASSERT_EQ(errno, EAGAIN);
        pollfd room{writeEnd.Get(), POLLOUT, 0};
        ASSERT_EQ(::poll(&room, 1, 10000), 1) << "the map is not read on";
    }
    writeEnd.Reset();
    EXPECT_EQ(refusing.get().error,
              "Cannot read the password map " + longPath + ": is longer than 1048576 bytes");
}

TEST(PasswordMapTest, APasswordFileAndAMapTakeOrRefuseTheSameLine) {
    // One password file and one map line of the same text: both take it, or
    // both refuse it for the same reason.
    test::ScratchDir scratch;
    const struct {
        std::string start;  // before the line: a byte-order mark or nothing
        std::string password;
        std::string end;
        std::string why;  // empty: taken
    } cases[] = {
        {"", "pw", "\n", ""},
        {"\xEF\xBB\xBF", "pw", "\n", ""},
        {"\xEF\xBB\xBF", "pw", "", ""},
        {"", "pw", "\r\n",
         "line 1: it ends in a carriage return (CRLF line ends); save the file with LF line ends"},
        {"\xEF\xBB\xBF", "pw", "\r\n",
         "line 1: it ends in a carriage return (CRLF line ends); save the file with LF line ends"},
        {"", "p\0w"s, "\n", "line 1: it holds a NUL byte"},
    };
    for (const auto& c : cases) {
        const auto file = scratch.WriteFile("pw", c.start + c.password + c.end);
        const auto mapFile =
            scratch.WriteFile("map", c.start + "02-51-0D-00-00-0C " + c.password + c.end);
        std::string error;
        const auto password = ReadPasswordFile(file, error);
        const PasswordMapLoad load = LoadPasswordMap(mapFile);
        const std::string shown = testing::PrintToString(c.start + c.password + c.end);
        if (c.why.empty()) {
            ASSERT_TRUE(password) << shown << ": " << error;
            ASSERT_TRUE(load.map) << shown << ": " << load.error;
            EXPECT_EQ(password->Text(), c.password);
            EXPECT_EQ(PasswordOf(*load.map, kFirst), c.password);
        } else {
            EXPECT_FALSE(password) << shown;
            EXPECT_FALSE(load.map) << shown;
            EXPECT_EQ(error, "The password file " + file.string() + " is malformed: " + c.why);
            EXPECT_EQ(load.error,
                      "The password map " + mapFile.string() + " is malformed: " + c.why);
        }
    }
}

// Puts fd in place of the process's standard input for its lifetime.
class MapInputFrom {
public:
    explicit MapInputFrom(int fd) : saved_(::dup(STDIN_FILENO)) {
        EXPECT_EQ(::dup2(fd, STDIN_FILENO), STDIN_FILENO);
    }
    ~MapInputFrom() { ::dup2(saved_.Get(), STDIN_FILENO); }
    MapInputFrom(const MapInputFrom&) = delete;
    MapInputFrom& operator=(const MapInputFrom&) = delete;

private:
    FileDescriptor saved_;
};

TEST(PasswordMapTest, StandardInputIsReadFromWhereItStandsAndMayBeASocket) {
    // A file whose first line an earlier reader took: read from its start,
    // that line would be "line 1" and no map line.
    test::ScratchDir scratch;
    const auto path = scratch.WriteFile("input", "rack 4\n02-51-0D-00-00-0C pw\n");
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::lseek(file.Get(), 7, SEEK_SET), 7);
    PasswordMapLoad load;
    {
        const MapInputFrom input(file.Get());
        load = LoadPasswordMapFromInput();
    }
    ASSERT_TRUE(load.map) << load.error;
    EXPECT_EQ(PasswordOf(*load.map, kFirst), "pw");

    // A socket whose writer ends its side.
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    const FileDescriptor ours(fds[0]);
    const FileDescriptor theirs(fds[1]);
    const std::string text = "02-51-00-00-00-ab other\n";
    ASSERT_EQ(::write(ours.Get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::shutdown(ours.Get(), SHUT_WR);
    {
        const MapInputFrom input(theirs.Get());
        load = LoadPasswordMapFromInput();
    }
    ASSERT_TRUE(load.map) << load.error;
    EXPECT_EQ(PasswordOf(*load.map, kSecond), "other");
}

TEST(PasswordMapTest, AStopRequestEndsTheWaitForAWriterThatNeverEnds) {
    // On standard input and by a path (as --password-map <(command) gives it).
    for (const bool byPath : {false, true}) {
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        const FileDescriptor readEnd(fds[0]);
        const FileDescriptor writeEnd(fds[1]);
        const std::string part = "02-51-0D-00-00-0C pw\n";
        ASSERT_EQ(::write(writeEnd.Get(), part.data(), part.size()),
                  static_cast<ssize_t>(part.size()));
        const MapInputFrom input(readEnd.Get());
        const std::filesystem::path path = "/proc/self/fd/" + std::to_string(readEnd.Get());
        std::stop_source stop;
        auto loading = std::async(std::launch::async, [&] {
            return byPath ? LoadPasswordMap(path, stop.get_token())
                          : LoadPasswordMapFromInput(stop.get_token());
        });
        // The part is taken: the reader waits for the rest.
        ASSERT_TRUE(test::Eventually([&] {
            int queued = -1;
            return ::ioctl(writeEnd.Get(), FIONREAD, &queued) == 0 && queued == 0;
        }));
        stop.request_stop();
        // Far sooner than the writer's deadline.
        ASSERT_EQ(loading.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        const PasswordMapLoad load = loading.get();
        EXPECT_FALSE(load.map);
        EXPECT_EQ(load.error, byPath ? "Cannot read the password map " + path.string() + ": stopped"
                                     : "Cannot read the password map from standard input: stopped");
    }
}

}  // namespace
}  // namespace quorvel

#include "base/regular_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "support/scratch_dir.h"

namespace quorvel {
namespace {

std::string Text(const FileBytes& file, std::size_t headroom = 0) {
    const auto bytes = file.Contents(headroom);
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

TEST(ReadRegularFile, RefusesEveryKindOfFileButARegularOneAtOnce) {
    test::ScratchDir scratch;
    const auto fifo = scratch.Path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::filesystem::path path;
        FileReadStatus status;
        const char* problem;
    };
    const Case cases[] = {
        {scratch.Path() / "missing", FileReadStatus::kCannotOpen, "No such file or directory"},
        {scratch.Path(), FileReadStatus::kNotRegular, "is a directory"},
        // A FIFO nobody writes to would block a plain open.
        {fifo, FileReadStatus::kNotRegular, "is a FIFO"},
        {"/dev/zero", FileReadStatus::kNotRegular, "is a device"},
    };
    for (const Case& c : cases) {
        for (const auto& read : {std::function([&] { return ReadRegularFile(c.path); }),
                                 std::function([&] { return ReadRegularFileHead(c.path, 64); })}) {
            const FileBytes file = read();
            EXPECT_EQ(file.status, c.status) << c.path;
            EXPECT_EQ(file.problem, c.problem) << c.path;
            EXPECT_FALSE(file.data) << c.path;
        }
    }
}

TEST(ReadRegularFile, ReadsTheWholeFileBetweenTheCallersRoom) {
    test::ScratchDir scratch;
    const auto path = scratch.WriteFile("file", "contents");
    ::chmod(path.c_str(), 0640);
    const FileBytes file = ReadRegularFile(path, 3, 5);
    ASSERT_EQ(file.status, FileReadStatus::kOk);
    EXPECT_EQ(Text(file, 3), "contents");
    EXPECT_EQ(file.bufferSize, 3u + 8u + 5u);
    EXPECT_EQ(file.permissions, 0640u);
}

TEST(ReadRegularFile, BoundsAndRequiredStartAreCheckedBeforeTheRestIsRead) {
    test::ScratchDir scratch;
    // A sparse gigabyte: refused or cut without its bytes being read.
    const auto huge = scratch.WriteFile("huge", "MAGIC\nrest");
    std::filesystem::resize_file(huge, std::uintmax_t{1} << 30);

    const FileBytes tooLarge = ReadRegularFile(huge, 0, 0, 4096);
    EXPECT_EQ(tooLarge.status, FileReadStatus::kTooLarge);
    EXPECT_EQ(tooLarge.problem, "is longer than 4096 bytes");

    const std::uint8_t other[] = {'M', 'A', 'G', 'I', 'X'};
    EXPECT_EQ(ReadRegularFile(huge, 0, 0, static_cast<std::size_t>(-1), other).status,
              FileReadStatus::kWrongStart);
    const auto shortFile = scratch.WriteFile("short", "MAG");
    const std::uint8_t magic[] = {'M', 'A', 'G', 'I', 'C'};
    EXPECT_EQ(ReadRegularFile(shortFile, 0, 0, 4096, magic).status, FileReadStatus::kWrongStart);
    const auto small = scratch.WriteFile("small", "MAGIC and more");
    const FileBytes matching = ReadRegularFile(small, 0, 0, 4096, magic);
    ASSERT_EQ(matching.status, FileReadStatus::kOk);
    EXPECT_EQ(Text(matching), "MAGIC and more");

    const FileBytes head = ReadRegularFileHead(huge, 8);
    ASSERT_EQ(head.status, FileReadStatus::kOk);
    EXPECT_EQ(Text(head), "MAGIC\nre");
    EXPECT_EQ(Text(ReadRegularFileHead(shortFile, 8)), "MAG");
}

}  // namespace
}  // namespace quorvel

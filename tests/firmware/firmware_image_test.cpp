#include "firmware/firmware_image.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "base/file_descriptor.h"
#include "image_files.h"
#include "protocol/md5.h"
#include "support/scratch_dir.h"

namespace quorvel {
namespace {

using test::PackedImage;
using test::PatternBytes;
using test::ScratchDir;
using test::WriteBytes;

// The file key chain written out from its definition.
std::vector<std::uint8_t> ChainKeystream(std::span<const std::uint8_t> header, std::size_t size) {
    std::vector<std::uint8_t> stream;
    Md5Digest key = ComputeMd5({header});
    while (stream.size() < size) {
        stream.insert(stream.end(), key.begin(), key.end());
        key = ComputeMd5({key});
    }
    stream.resize(size);
    return stream;
}

TEST(FirmwareImage, LayoutIsHeaderScrambledBodyAndDigest) {
    const auto body = PatternBytes(33);
    const auto image = PackedImage(body);
    ASSERT_EQ(image.size(), 1040u + 33u);
    EXPECT_TRUE(std::equal(kFirmwareMagic.begin(), kFirmwareMagic.end(), image.begin()));

    const std::span<const std::uint8_t> header(image.data(), kFirmwareHeaderSize);
    const auto stream = ChainKeystream(header, body.size());
    for (std::size_t i = 0; i < body.size(); ++i)
        ASSERT_EQ(image[kFirmwareHeaderSize + i], body[i] ^ stream[i]) << "body byte " << i;
    // Block 2 of a 33-byte body is one byte, XORed with the first byte of K(2).
    const Md5Digest k2 = ComputeMd5({ComputeMd5({ComputeMd5({header})})});
    EXPECT_EQ(image[kFirmwareHeaderSize + 32], body[32] ^ k2[0]);

    const Md5Digest digest = ComputeMd5({std::span(image).first(image.size() - 16)});
    EXPECT_TRUE(std::equal(digest.begin(), digest.end(), image.end() - 16));
}

TEST(FirmwareImage, CheckDescramblesEveryBodyLengthInPlace) {
    for (const std::size_t size : {0u, 1u, 15u, 16u, 17u, 33u, 4096u + 5u}) {
        const auto body = PatternBytes(size, static_cast<std::uint32_t>(size) + 1);
        auto image = PackedImage(body);
        const ImageCheck check = CheckFirmwareImage(image);
        ASSERT_EQ(check.result, DEV_OK) << size;
        EXPECT_EQ(check.body.data(), image.data() + kFirmwareHeaderSize) << "not in place";
        EXPECT_TRUE(std::equal(body.begin(), body.end(), check.body.begin(), check.body.end()))
            << size;
    }
}

TEST(FirmwareImage, EveryHeaderByteSeedsEveryBlockKey) {
    const auto body = PatternBytes(64);
    auto header = MakeFirmwareHeader(PatternBytes(kFirmwareHeaderRestSize, 5));
    const auto before = *PackFirmwareImage(body, header);
    header[1023] ^= 0x01;
    const auto after = *PackFirmwareImage(body, header);
    for (std::size_t block = 0; block < 4; ++block) {
        const auto offset = static_cast<long>(kFirmwareHeaderSize + 16 * block);
        EXPECT_FALSE(std::equal(before.begin() + offset, before.begin() + offset + 16,
                                after.begin() + offset))
            << "block " << block;
    }
}

TEST(FirmwareImage, AnyChangedByteIsRefusedAndLeftAlone) {
    const auto image = PackedImage(PatternBytes(100));
    const std::size_t n = image.size();
    for (const std::size_t position :
         {0ul, 6ul, 7ul, 512ul, 1023ul, 1024ul, 1074ul, n - 17, n - 16, n - 1}) {
        auto damaged = image;
        damaged[position] ^= 0x20;
        const auto copy = damaged;
        EXPECT_EQ(TestFirmwareImage(damaged), DEV_BAD_FILE) << "byte " << position;
        EXPECT_EQ(CheckFirmwareImage(damaged).result, DEV_BAD_FILE) << "byte " << position;
        EXPECT_EQ(damaged, copy) << "descrambled although refused, byte " << position;
    }
}

TEST(FirmwareImage, MagicMustMatchInCaseEvenUnderASoundDigest) {
    auto header = MakeFirmwareHeader();
    const std::string_view small = "quorvel";
    std::copy(small.begin(), small.end(), header.begin());
    auto image = *PackFirmwareImage(PatternBytes(20), header);
    EXPECT_EQ(CheckFirmwareImage(image).result, DEV_BAD_FILE);
}

TEST(FirmwareImage, AppendedOrMissingBytesAreRefused) {
    auto appended = PackedImage(PatternBytes(40));
    appended.push_back(0);
    EXPECT_EQ(CheckFirmwareImage(appended).result, DEV_BAD_FILE);

    auto sealed = PackedImage({});
    ASSERT_EQ(CheckFirmwareImage(sealed).result, DEV_OK);
    std::vector<std::uint8_t> shorter(sealed.begin(), sealed.end() - 1);
    EXPECT_EQ(CheckFirmwareImage(shorter).result, DEV_BAD_FILE);
    std::vector<std::uint8_t> empty;
    EXPECT_EQ(CheckFirmwareImage(empty).result, DEV_BAD_FILE);
}

TEST(FirmwareImage, HeaderRestIsCutOrPaddedAfterTheMagic) {
    const auto longRest = PatternBytes(2000);
    const FirmwareHeader cut = MakeFirmwareHeader(longRest);
    EXPECT_TRUE(std::equal(cut.begin() + 7, cut.end(), longRest.begin()));
    const std::vector<std::uint8_t> shortRest{1, 2, 3};
    const FirmwareHeader padded = MakeFirmwareHeader(shortRest);
    EXPECT_EQ(padded[7], 1);
    EXPECT_EQ(padded[9], 3);
    EXPECT_TRUE(std::all_of(padded.begin() + 10, padded.end(), [](auto b) { return b == 0; }));
}

class FirmwareFile : public testing::Test {
protected:
    ScratchDir dir_;
};

TEST_F(FirmwareFile, LoadsAndDescramblesAnImageFile) {
    const auto body = PatternBytes(1000);
    const auto path = WriteBytes(dir_.Path() / "image.hex", PackedImage(body));
    const LoadedFirmware loaded = LoadFirmwareImage(path);
    ASSERT_EQ(loaded.result, DEV_OK);
    EXPECT_EQ(loaded.fileSize, body.size() + kFirmwareOverhead);
    EXPECT_EQ(loaded.body.data(), loaded.buffer.get() + kFirmwareHeaderSize);
    EXPECT_TRUE(std::equal(body.begin(), body.end(), loaded.body.begin(), loaded.body.end()));

    const FirmwareFileTest tested = TestFirmwareFile(path);
    EXPECT_EQ(tested.result, DEV_OK);
    EXPECT_EQ(tested.bodySize, body.size());
    EXPECT_EQ(TestFirmwareFile(dir_.Path() / "missing.hex").result, DEV_NO_FILE);
    auto damaged = PackedImage(body);
    damaged.back() ^= 1;
    EXPECT_EQ(TestFirmwareFile(WriteBytes(dir_.Path() / "bad.hex", damaged)).result, DEV_BAD_FILE);
}

// The digest names the file as read, before its body is descrambled, and
// whether or not it is a sound image.
TEST_F(FirmwareFile, TheFilesSha256DigestIsKeptForItsReport) {
    std::vector<std::uint8_t> unsound(kFirmwareMagic.size() + 1100, 0);
    std::ranges::copy(kFirmwareMagic, unsound.begin());
    const LoadedFirmware notImage = LoadFirmwareImage(WriteBytes(dir_.Path() / "bad.hex", unsound));
    EXPECT_EQ(notImage.result, DEV_BAD_FILE);
    EXPECT_EQ(notImage.sha256, "13d670ac1f984c445079fd7b2ca1404d0209b9bb339b204cf0a9454669aee25b");
    EXPECT_EQ(LoadFirmwareImage(dir_.Path() / "missing.hex").sha256, "");

    const auto image = PackedImage(PatternBytes(1000));
    const auto path = WriteBytes(dir_.Path() / "image.hex", image);
    const std::string digest = LoadFirmwareImage(path).sha256;
    EXPECT_EQ(digest.size(), 64u);
    EXPECT_TRUE(std::ranges::all_of(digest, [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) != 0 &&
               std::isupper(static_cast<unsigned char>(c)) == 0;
    }));
    EXPECT_EQ(LoadFirmwareImage(path).sha256, digest);
    auto other = image;
    other[kFirmwareHeaderSize] ^= 1;
    EXPECT_NE(LoadFirmwareImage(WriteBytes(dir_.Path() / "other.hex", other)).sha256, digest);
}

TEST_F(FirmwareFile, WhatCannotBeOpenedAsARegularFileIsNoFile) {
    EXPECT_EQ(LoadFirmwareImage(dir_.Path() / "missing.hex").result, DEV_NO_FILE);
    EXPECT_EQ(LoadFirmwareImage(dir_.Path()).result, DEV_NO_FILE);
    EXPECT_EQ(LoadFirmwareImage("/dev/null").result, DEV_NO_FILE);
    // A FIFO with no writer would block a plain open.
    const auto fifo = dir_.Path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(LoadFirmwareImage(fifo).result, DEV_NO_FILE);
}

TEST_F(FirmwareFile, UnreadableFileIsNoFile) {
    const auto path = WriteBytes(dir_.Path() / "image.hex", PackedImage(PatternBytes(10)));
    ::chmod(path.c_str(), 0);
    // Root reads anything: try as an unprivileged user in a child.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(100);
        ::_exit(LoadFirmwareImage(path).result == DEV_NO_FILE ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(FirmwareFile, TooShortOrTooLongFilesAreBadFiles) {
    const auto image = PackedImage({});
    const auto shortPath =
        WriteBytes(dir_.Path() / "short.hex", std::span(image).first(image.size() - 1));
    EXPECT_EQ(LoadFirmwareImage(shortPath).result, DEV_BAD_FILE);
    EXPECT_EQ(LoadFirmwareImage(WriteBytes(dir_.Path() / "empty.hex", {})).result, DEV_BAD_FILE);

    // A body one byte over the signed 32-bit length, as a sparse file: it is
    // refused before any buffer is asked for.
    const auto hugePath = dir_.Path() / "huge.hex";
    {
        test::WriteBytes(hugePath, image);
        const FileDescriptor fd(::open(hugePath.c_str(), O_WRONLY | O_CLOEXEC));
        ASSERT_EQ(
            ::ftruncate(fd.Get(), static_cast<off_t>(kMaxFirmwareBodySize + 1 + kFirmwareOverhead)),
            0);
    }
    EXPECT_EQ(LoadFirmwareImage(hugePath).result, DEV_BAD_FILE);
}

TEST_F(FirmwareFile, BufferThatCannotBeHadIsABadFile) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit would allow";
#endif
    // A sparse file of 1.5 GiB, loaded by a child whose address space is
    // capped far below it.
    const auto path = dir_.Path() / "large.hex";
    {
        const FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_EQ(::ftruncate(fd.Get(), off_t{3} << 29), 0);
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        long pages = 0;
        if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld", &pages) != 1)
                pages = 0;
            std::fclose(statm);
        }
        const rlim_t cap =
            static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + (rlim_t{256} << 20);
        const rlimit limit{cap, cap};
        if (pages == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0)
            ::_exit(100);
        ::_exit(LoadFirmwareImage(path).result == DEV_BAD_FILE ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace quorvel

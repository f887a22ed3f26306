// The quorvel binary's image and upgrade commands, against a simulated
// fleet on loopback.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

#include "base/file_descriptor.h"
#include "child_process.h"
#include "firmware/firmware_image.h"
#include "pty_child.h"
#include "quorvel_binary.h"
#include "simulator/running_simulator.h"
#include "support/scratch_dir.h"
#include "support/test_secret.h"

namespace quorvel::test {
namespace {

using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

std::vector<std::uint8_t> Body(std::size_t size) {
    std::vector<std::uint8_t> body(size);
    for (std::size_t i = 0; i < size; ++i)
        body[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return body;
}

std::string Text(std::span<const std::uint8_t> bytes) {
    return {bytes.begin(), bytes.end()};
}

std::vector<std::uint8_t> ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class QuorvelFirmware : public testing::Test {
protected:
    void SetUp() override {
        secretFile_ = scratch_.WriteFile("secret", std::string(kTestSecretHex) + "\n");
        passwordFile_ = scratch_.WriteFile("password", "pw\n");
        wrongPasswordFile_ = scratch_.WriteFile("wrong", "not it\n");
    }

    // Device 1 at 127.0.0.11 with the password "pw", device 2 at 127.0.0.12
    // with none; faults go to device 1.
    void StartFleet(DeviceFaults faults = {}) {
        SimConfig config;
        config.secret = TestSecret();
        config.devices = GenerateDevices(2);
        config.devices[0].password = "pw";
        config.devices[0].faults = faults;
        config.uploadIdleMs = 500;
        config.keepBodiesInMemory = true;
        fleet_.emplace(std::move(config));
        ASSERT_TRUE(fleet_->Ok()) << fleet_->Error();
    }

    std::vector<std::string> FleetOptions() const {
        return {"--secret-file", secretFile_.string(), "--port", std::to_string(fleet_->Port()),
                "--broadcast",   "127.255.255.255"};
    }

    std::string Image(std::span<const std::uint8_t> body, const std::string& name = "fw.hex") {
        return scratch_.WriteFile(name, Text(*PackFirmwareImage(body, MakeFirmwareHeader())))
            .string();
    }

    ChildResult Quorvel(std::vector<std::string> args, bool withFleet = true) {
        if (withFleet) {
            const auto options = FleetOptions();
            args.insert(args.end(), options.begin(), options.end());
        }
        const ChildResult result = RunChild(
            QuorvelBinary(), args,
            {.environment = {{"QUORVEL_SECRET_FILE", (scratch_.Path() / "none").string()}}});
        EXPECT_TRUE(result.exited) << "quorvel did not finish: " << result.err;
        EXPECT_THAT(result.out + result.err, Not(HasSubstr("pw\n")));
        return result;
    }

    ScratchDir scratch_;
    std::filesystem::path secretFile_;
    std::filesystem::path passwordFile_;
    std::filesystem::path wrongPasswordFile_;
    std::optional<RunningSimulator> fleet_;
};

TEST_F(QuorvelFirmware, PackThenVerifyGivesTheBodyLength) {
    const auto body = scratch_.WriteFile("body.bin", Text(Body(1000)));
    const auto out = (scratch_.Path() / "fw.hex").string();
    const ChildResult pack = Quorvel({"image", "pack", body.string(), out}, false);
    ASSERT_EQ(pack.exitStatus, 0) << pack.err;
    EXPECT_THAT(pack.out, HasSubstr("body 1000 bytes"));

    auto image = ReadAll(out);
    ASSERT_EQ(image.size(), 2040u);
    const ImageCheck check = CheckFirmwareImage(image);
    ASSERT_EQ(check.result, DEV_OK);
    EXPECT_EQ(std::vector<std::uint8_t>(check.body.begin(), check.body.end()), Body(1000));

    const ChildResult verify = Quorvel({"image", "verify", out}, false);
    EXPECT_EQ(verify.exitStatus, 0) << verify.err;
    EXPECT_EQ(verify.out, out + ": firmware image, body 1000 bytes\n");
    // Only the image is left in the folder: no temporary file.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(scratch_.Path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"body.bin", "fw.hex", "password", "secret", "wrong"}));
}

TEST_F(QuorvelFirmware, PackTakesTheHeaderWholeOrItsRestAfterTheMagic) {
    const auto body = scratch_.WriteFile("body.bin", "firmware");
    std::string whole(kFirmwareHeaderSize, 'h');
    whole.replace(0, 7, "QUORVEL");
    std::string rest(2000, 'r');
    for (const auto& [name, content, expected] :
         {std::tuple{"whole", whole, whole},
          std::tuple{"rest", rest, "QUORVEL" + rest.substr(0, 1017)},
          std::tuple{"short", std::string("abc"), "QUORVELabc" + std::string(1014, '\0')}}) {
        const auto header = scratch_.WriteFile(name, content);
        const auto out = (scratch_.Path() / (std::string(name) + ".hex")).string();
        const ChildResult pack =
            Quorvel({"image", "pack", body.string(), out, "--header", header.string()}, false);
        ASSERT_EQ(pack.exitStatus, 0) << name << pack.err;
        auto image = ReadAll(out);
        EXPECT_EQ(std::string(image.begin(), image.begin() + 1024), expected) << name;
        EXPECT_EQ(CheckFirmwareImage(image).result, DEV_OK) << name;
    }
}

TEST_F(QuorvelFirmware, VerifyAndPackRefuseWhatTheyCannotUse) {
    auto damaged = *PackFirmwareImage(Body(10), MakeFirmwareHeader());
    damaged[1030] ^= 1;
    const auto bad = scratch_.WriteFile("bad.hex", Text(damaged));
    const ChildResult badVerify = Quorvel({"image", "verify", bad.string()}, false);
    EXPECT_EQ(badVerify.exitStatus, 5);
    EXPECT_EQ(badVerify.err, "Unknown file format!\n");
    const ChildResult missing = Quorvel({"image", "verify", "/nonexistent.hex"}, false);
    EXPECT_EQ(missing.exitStatus, 4);
    EXPECT_EQ(missing.err, "File does not exist!\n/nonexistent.hex: No such file or directory\n");
    const ChildResult folder = Quorvel({"image", "verify", scratch_.Path().string()}, false);
    EXPECT_EQ(folder.exitStatus, 4);
    EXPECT_EQ(folder.err,
              "File does not exist!\n" + scratch_.Path().string() + ": is a directory\n");

    const auto out = scratch_.Path() / "out.hex";
    EXPECT_EQ(Quorvel({"image", "pack", "/nonexistent", out.string()}, false).exitStatus, 4);
    const auto body = scratch_.WriteFile("body.bin", "x");
    EXPECT_EQ(
        Quorvel({"image", "pack", body.string(), out.string(), "--header", "/nonexistent"}, false)
            .exitStatus,
        4);
    EXPECT_EQ(Quorvel({"image", "pack", body.string(), "/nonexistent/out.hex"}, false).exitStatus,
              73);
    // A body one byte over the limit, as a sparse file, is refused unread.
    const auto huge = scratch_.Path() / "huge.bin";
    {
        const FileDescriptor fd(::open(huge.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_EQ(::ftruncate(fd.Get(), static_cast<off_t>(kMaxFirmwareBodySize + 1)), 0);
    }
    const ChildResult tooLong = Quorvel({"image", "pack", huge.string(), out.string()}, false);
    EXPECT_EQ(tooLong.exitStatus, 5);
    EXPECT_THAT(tooLong.err, HasSubstr("longer than 2147483647 bytes"));
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(Quorvel({"image"}, false).exitStatus, 64);
}

TEST_F(QuorvelFirmware, PackNeverReplacesWhatIsNoRegularFile) {
    const auto body = scratch_.WriteFile("body.bin", "firmware");
    const auto fifo = scratch_.Path() / "fifo.hex";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto target = scratch_.WriteFile("target", "kept");
    const auto link = scratch_.Path() / "link.hex";
    std::filesystem::create_symlink(target, link);
    const auto folder = scratch_.Path() / "folder.hex";
    std::filesystem::create_directory(folder);
    for (const std::filesystem::path& out :
         {std::filesystem::path("/dev/null"), fifo, link, folder}) {
        const ChildResult result = Quorvel({"image", "pack", body.string(), out.string()}, false);
        EXPECT_EQ(result.exitStatus, 73) << out;
        EXPECT_EQ(result.err, "Cannot write " + out.string() + ": " + out.string() +
                                  " exists and is not a regular file\n");
    }
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(Text(ReadAll(target)), "kept");
    // Nothing left behind beside them.
    for (const auto& entry : std::filesystem::directory_iterator(scratch_.Path()))
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
}

TEST_F(QuorvelFirmware, PackNeverWritesOverItsOwnInput) {
    const auto body = scratch_.WriteFile("body.bin", "firmware");
    const auto header = scratch_.WriteFile("header.bin", "a header");
    const auto hardLink = scratch_.Path() / "hard.bin";
    std::filesystem::create_hard_link(body, hardLink);
    const auto symbolicLink = scratch_.Path() / "sym.bin";
    std::filesystem::create_symlink(body, symbolicLink);
    const auto headerLink = scratch_.Path() / "header-link.bin";
    std::filesystem::create_symlink(header, headerLink);
    const std::string sameBody = (scratch_.Path() / "." / "body.bin").string();
    const struct {
        std::string in;
        std::string out;
        std::string role;
    } cases[] = {
        {body.string(), body.string(), "body"},
        {body.string(), sameBody, "body"},
        {sameBody, body.string(), "body"},
        {body.string(), hardLink.string(), "body"},
        {body.string(), symbolicLink.string(), "body"},
        {symbolicLink.string(), body.string(), "body"},
        {header.string(), header.string(), "header file"},
        {header.string(), headerLink.string(), "header file"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"image", "pack"};
        if (c.role == "body")
            args.insert(args.end(), {c.in, c.out});
        else
            args.insert(args.end(), {body.string(), c.out, "--header", c.in});
        const ChildResult result = Quorvel(args, false);
        EXPECT_EQ(result.exitStatus, 64) << c.in << " " << c.out;
        EXPECT_EQ(result.err, "Will not write the image over its " + c.role + ": " + c.out +
                                  " is " + c.in + "; name another OUT\n");
        EXPECT_THAT(result.out, IsEmpty());
    }
    EXPECT_EQ(Text(ReadAll(body)), "firmware");
    EXPECT_EQ(Text(ReadAll(header)), "a header");
    EXPECT_TRUE(std::filesystem::is_symlink(symbolicLink));
    EXPECT_TRUE(std::filesystem::is_symlink(headerLink));
    EXPECT_EQ(std::filesystem::hard_link_count(body), 2u);
    // A body beside a header by another name is packed all the same.
    const auto out = scratch_.Path() / "fw.hex";
    EXPECT_EQ(
        Quorvel({"image", "pack", body.string(), out.string(), "--header", header.string()}, false)
            .exitStatus,
        0);
}

TEST_F(QuorvelFirmware, UpgradeWithoutSearchUploadsWithThePasswordFile) {
    StartFleet();
    const auto body = Body(200'000);
    const ChildResult result = Quorvel({"upgrade", "--no-search", "127.0.0.11", Image(body),
                                        "--password-file", passwordFile_.string()});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_THAT(result.err, IsEmpty());
    EXPECT_THAT(result.out, testing::EndsWith("upload: 100%\nFirmware upgrade successful!\n"));
    // Plain lines, one per rise of the percentage.
    std::istringstream lines(result.out);
    int last = -1;
    for (std::string line; std::getline(lines, line) && line.starts_with("upload: ");) {
        const int percent = std::stoi(line.substr(8));
        EXPECT_GT(percent, last) << line;
        last = percent;
    }
    EXPECT_EQ(fleet_->Get().Uploads().LastBody(0), body);
}

TEST_F(QuorvelFirmware, UpgradeFindsTheDeviceByAddressOrMacAndAsksNothingWithoutPassword) {
    StartFleet();
    const ChildResult byIp = Quorvel({"upgrade", "127.0.0.12", Image(Body(100))});
    EXPECT_EQ(byIp.exitStatus, 0) << byIp.err;
    EXPECT_THAT(byIp.out, HasSubstr("Firmware upgrade successful!"));
    const ChildResult byMac = Quorvel({"upgrade", "02:51:00:00:00:01", Image(Body(50)), "--seconds",
                                       "1", "--password-file", passwordFile_.string()});
    EXPECT_EQ(byMac.exitStatus, 0) << byMac.err;
    EXPECT_EQ(fleet_->Get().Uploads().LastBody(1), Body(100));
    EXPECT_EQ(fleet_->Get().Uploads().LastBody(0), Body(50));
}

TEST_F(QuorvelFirmware, UpgradeEndsWithTheDialogsMessageAndStatus) {
    StartFleet();
    auto damaged = *PackFirmwareImage(Body(10), MakeFirmwareHeader());
    damaged.push_back(0);
    const std::string bad = scratch_.WriteFile("bad.hex", Text(damaged)).string();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    for (const Case& c : std::vector<Case>{
             {{"--no-search", "127.0.0.11", "/nonexistent.hex"},
              4,
              "File does not exist!\n/nonexistent.hex: No such file or directory\n"},
             {{"--no-search", "127.0.0.11", bad}, 5, "Unknown file format!\n"},
             {{"--no-search", "127.0.0.11", Image(Body(10)), "--password-file",
               wrongPasswordFile_.string()},
              7,
              "File tramsmit error or password error!\n"},
             {{"--no-search", "127.0.0.11", Image(Body(10))},
              7,
              "File tramsmit error or password error!\n"},
         }) {
        std::vector<std::string> args{"upgrade"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ChildResult result = Quorvel(args);
        EXPECT_EQ(result.exitStatus, c.status) << c.args[1] << result.err;
        EXPECT_EQ(result.err, c.message);
        EXPECT_THAT(result.out, Not(HasSubstr("100%")));
    }
    EXPECT_EQ(fleet_->Get().Uploads().Stats().answersRefused, 2u);
    EXPECT_EQ(fleet_->Get().Uploads().Stats().connections, 2u);
}

TEST_F(QuorvelFirmware, RefusedConnectionIsAConnectError) {
    DeviceFaults faults;
    faults.refuseUpload = true;
    StartFleet(faults);
    const ChildResult result = Quorvel({"upgrade", "--no-search", "127.0.0.11", Image(Body(10))});
    EXPECT_EQ(result.exitStatus, 6) << result.err;
    EXPECT_EQ(result.err, "Connect device error!\n");
}

TEST_F(QuorvelFirmware, DeviceNotFoundOrMistypedExitsBeforeAnyUpload) {
    StartFleet();
    const ChildResult absent = Quorvel({"upgrade", "127.0.0.99", Image(Body(10))});
    EXPECT_EQ(absent.exitStatus, 2);
    EXPECT_EQ(absent.err, "Device not found or no power!\n");
    // --no-search takes an address only.
    EXPECT_EQ(Quorvel({"upgrade", "--no-search", "02:51:00:00:00:01", Image(Body(10))}).exitStatus,
              64);
    EXPECT_EQ(Quorvel({"upgrade", "not-a-device", Image(Body(10))}).exitStatus, 64);
    // A device with a password, no file and no terminal to ask on.
    const ChildResult unasked = Quorvel({"upgrade", "127.0.0.11", Image(Body(10))});
    EXPECT_EQ(unasked.exitStatus, 64);
    EXPECT_THAT(unasked.err, HasSubstr("--password-file"));
    EXPECT_EQ(fleet_->Get().Uploads().Stats().connections, 0u);
}

TEST_F(QuorvelFirmware, OnATerminalThePasswordIsAskedAndTheBarDrawnInPlace) {
    StartFleet();
    std::vector<std::string> args{"upgrade", "127.0.0.11", Image(Body(300'000))};
    const auto options = FleetOptions();
    args.insert(args.end(), options.begin(), options.end());
    const PtyResult result = RunOnPty(QuorvelBinary(), args, {}, [](PtySession& session) {
        ASSERT_TRUE(session.WaitFor("Password of 02-51-00-00-00-01: "));
        EXPECT_FALSE(session.Echoes());
        session.Type("pw\n");
    });
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_THAT(result.output, HasSubstr("\rupload: ["));
    EXPECT_THAT(result.output, HasSubstr("100%"));
    EXPECT_THAT(result.output, HasSubstr("Firmware upgrade successful!"));
    EXPECT_THAT(result.output, Not(HasSubstr("upload: 100%\n")));
    EXPECT_EQ(fleet_->Get().Uploads().LastBody(0), Body(300'000));
}

}  // namespace
}  // namespace quorvel::test

// SIGINT and SIGTERM while quorvel waits on the network: the operation under
// way stops cleanly, the terminal is given back, and the tool exits 130.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "base/file_descriptor.h"
#include "child_process.h"
#include "firmware/firmware_image.h"
#include "pty_child.h"
#include "quorvel_binary.h"
#include "simulator/running_simulator.h"
#include "support/eventually.h"
#include "support/scratch_dir.h"
#include "support/test_secret.h"
#include "support/unanswered_port.h"
#include "support/unread_bytes.h"

namespace quorvel::test {
namespace {

using testing::ContainsRegex;
using testing::HasSubstr;

// The length of the large image's body.
constexpr std::int64_t kLargeBody = 8 * 1024 * 1024;
// How long a wait for an upload's stage may take: 8 MiB crawl on a machine
// busy with a sanitizer and other tests, and the client's own limits (30 s
// without progress) are further off still.
constexpr std::chrono::seconds kLoadedMachine{20};

// Two devices at 127.0.0.11 and .12 that keep what they are sent in a folder.
class QuorvelInterrupted : public testing::Test {
protected:
    void SetUp() override {
        secretFile_ = scratch_.WriteFile("secret", std::string(kTestSecretHex) + "\n");
        passwordFile_ = scratch_.WriteFile("password", "pw\n");
        uploads_ = scratch_.Path() / "uploads";
        std::filesystem::create_directory(uploads_);
        SimConfig config;
        config.secret = TestSecret();
        config.devices = GenerateDevices(2);
        // A device stops reading after 64 KiB for far longer than a test
        // waits: an upload is under way when the key arrives, on any machine.
        for (DeviceConfig& device : config.devices)
            device.faults.pauseBodyMs = 60000;
        config.uploadDir = uploads_;
        fleet_.emplace(std::move(config));
        ASSERT_TRUE(fleet_->Ok()) << fleet_->Error();
    }

    PtyResult RunOnTerminal(std::vector<std::string> args,
                            const std::function<void(PtySession&)>& drive) {
        args.insert(args.end(), {"--secret-file", secretFile_.string(), "--port",
                                 std::to_string(fleet_->Port()), "--broadcast", "127.255.255.255"});
        return RunOnPty(QuorvelBinary(), args, {}, drive);
    }

    // More than both ends' socket buffers hold while the device pauses.
    std::filesystem::path WriteLargeImage() {
        const std::vector<std::uint8_t> body(kLargeBody, 0x5A);
        const auto packed = PackFirmwareImage(body, MakeFirmwareHeader());
        if (!packed) {
            ADD_FAILURE() << "the image could not be packed";
            return {};
        }
        return scratch_.WriteFile(
            "fw.hex",
            std::string_view(reinterpret_cast<const char*>(packed->data()), packed->size()));
    }

    bool RequestSeen() {
        return Eventually([this] { return fleet_->Get().Stats().datagramsReceived > 0; });
    }

    // The device at 127.0.0.<host>, which stopped reading after 64 KiB of
    // body, has been sent more of it: its connection holds bytes unread.
    bool BodyHeldAt(std::uint8_t host) {
        return Eventually(
            [&] {
                return UnreadBytesAt(Ipv4Bytes{127, 0, 0, host}, fleet_->Port()) >= kHeldBodyBytes;
            },
            kLoadedMachine);
    }

    // Three devices at 127.0.0.11 to .13 for an upgrade of two at a time,
    // stopped once the first holds the upload mid-body (it stops reading
    // after 64 KiB) and the second has taken all of the body (it keeps it
    // and never signals); the third is never begun.
    void StartFleetOfThreeStages() {
        fleet_.reset();
        SimConfig config;
        config.secret = TestSecret();
        config.devices = GenerateDevices(3);
        config.devices[0].faults.pauseBodyMs = 60000;
        config.devices[1].faults.noCompletion = true;
        config.uploadIdleMs = 1000;
        config.uploadDir = uploads_;
        fleet_.emplace(std::move(config));
        ASSERT_TRUE(fleet_->Ok()) << fleet_->Error();
    }

    std::vector<std::string> ThreeStagesUpgrade(const std::filesystem::path& image) const {
        return {"upgrade",    "--no-search",  "127.0.0.11", "127.0.0.12",
                "127.0.0.13", image.string(), "--parallel", "2"};
    }

    bool ThreeStagesReached() {
        return Eventually(
                   [&] {
                       const UploadStats stats = fleet_->Get().Uploads().Stats();
                       return stats.answersAccepted >= 2 && stats.bodiesStored >= 1;
                   },
                   kLoadedMachine) &&
               BodyHeldAt(11);
    }

    // What each of the three devices keeps, as the simulator wrote it.
    void ExpectOnlyTheSecondKeepsTheImage() {
        const auto stored = uploads_ / "02-51-00-00-00-02.bin";
        EXPECT_TRUE(std::filesystem::exists(stored));
        if (std::filesystem::exists(stored)) {
            EXPECT_EQ(std::filesystem::file_size(stored), static_cast<std::uintmax_t>(kLargeBody));
        }
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(uploads_))
            ++files;
        EXPECT_EQ(files, 1u);
    }

    ScratchDir scratch_;
    std::filesystem::path secretFile_;
    std::filesystem::path passwordFile_;
    std::filesystem::path uploads_;
    std::optional<RunningSimulator> fleet_;
};

TEST_F(QuorvelInterrupted, CtrlCStopsASearch) {
    // Far longer than the test waits for the tool to end.
    const PtyResult result = RunOnTerminal({"search", "--seconds", "600"}, [&](PtySession& pty) {
        ASSERT_TRUE(RequestSeen());
        pty.Type("\x03");
    });
    ASSERT_TRUE(result.exited) << result.output;
    EXPECT_EQ(result.exitStatus, 130) << result.output;
    EXPECT_THAT(result.output, HasSubstr("Search stopped."));
    EXPECT_THAT(result.output, testing::Not(HasSubstr("Server Name")));
    EXPECT_TRUE(result.echoesAfterwards);
}

TEST_F(QuorvelInterrupted, AStoppedListingStillReportsWhatAnswered) {
    const struct {
        std::vector<std::string> args;
        int signal;
        // The requests the fleet has seen when the signal goes: a search's
        // second copy, long after the first one's answers were read.
        std::uint64_t requests;
        std::vector<std::string> lines;
    } cases[] = {
        {{"search", "--seconds", "600", "--json"}, SIGINT, 2, {}},
        {{"search", "--seconds", "600", "--csv"},
         SIGTERM,
         2,
         {"Server Name,Server Position,Ports,IP Address,MAC Address,Firmware Version,Password\r",
          "Quorvel-1,Rack 1 slot 1,16,127.0.0.11,02-51-00-00-00-01,2.2.0,N\r",
          "Quorvel-2,Rack 1 slot 2,16,127.0.0.12,02-51-00-00-00-02,2.2.0,N\r"}},
        // Nobody at the address: the list is empty, and still a list.
        {{"connect", "127.0.0.99", "--json"}, SIGINT, 1, {"[]"}},
    };
    std::uint64_t seen = 0;
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--secret-file", secretFile_.string(), "--port",
                                 std::to_string(fleet_->Port()), "--broadcast", "127.255.255.255"});
        ChildProcess child(QuorvelBinary(), args);
        ASSERT_TRUE(child.Started()) << child.StartError();
        ASSERT_TRUE(Eventually(
            [&] { return fleet_->Get().Stats().datagramsReceived >= seen + c.requests; }));
        seen = fleet_->Get().Stats().datagramsReceived;
        child.Signal(c.signal);
        EXPECT_EQ(child.Wait(), std::optional<int>(130)) << child.Err();
        EXPECT_EQ(child.Err(), "Search stopped.\n");
        if (c.lines.empty()) {
            const auto list = nlohmann::json::parse(child.Out());
            std::vector<std::string> macs;
            for (const auto& device : list)
                macs.push_back(device["mac"]);
            std::sort(macs.begin(), macs.end());
            EXPECT_EQ(macs, (std::vector<std::string>{"02-51-00-00-00-01", "02-51-00-00-00-02"}));
        } else {
            std::vector<std::string> lines;
            std::istringstream out(child.Out());
            for (std::string line; std::getline(out, line);)
                lines.push_back(line);
            std::sort(lines.begin() + 1, lines.end());
            EXPECT_EQ(lines, c.lines);
        }
    }
}

TEST_F(QuorvelInterrupted, SigtermStopsACommandsSearch) {
    const PtyResult result =
        RunOnTerminal({"reboot", "02-51-00-00-00-77", "--seconds", "600"}, [&](PtySession& pty) {
            ASSERT_TRUE(RequestSeen());
            pty.Signal(SIGTERM);
        });
    ASSERT_TRUE(result.exited) << result.output;
    EXPECT_EQ(result.exitStatus, 130) << result.output;
    EXPECT_THAT(result.output, HasSubstr("Search stopped."));
}

TEST_F(QuorvelInterrupted, CtrlCStopsAnUploadAndTheDeviceKeepsNothing) {
    const auto image = WriteLargeImage();
    const PtyResult result = RunOnTerminal(
        {"upgrade", "--no-search", "127.0.0.11", image.string()}, [&](PtySession& pty) {
            // The bar is drawn and the device took the proof: the body is on
            // its way, and the device pauses in it.
            ASSERT_TRUE(pty.WaitFor("upload: [")) << pty.Output();
            ASSERT_TRUE(
                Eventually([&] { return fleet_->Get().Uploads().Stats().answersAccepted > 0; }));
            ASSERT_TRUE(BodyHeldAt(11));
            pty.Type("\x03");
        });
    ASSERT_TRUE(result.exited) << result.output;
    EXPECT_EQ(result.exitStatus, 130) << result.output;
    // The bar's line is ended before the message, which says how far it got.
    EXPECT_THAT(result.output,
                ContainsRegex("%[^\n]*\r?\nUpgrade stopped after [0-9]+ of 8388608 bytes: the "
                              "device may hold part of the image\\.\r?\n"));
    EXPECT_TRUE(result.echoesAfterwards);
    // The device has seen the connection end, and kept no shorter body.
    ASSERT_TRUE(Eventually([&] { return fleet_->Get().Uploads().Stats().answersAccepted > 0; }));
    EXPECT_EQ(fleet_->Get().Uploads().Stats().bodiesStored, 0u);
    EXPECT_TRUE(std::filesystem::is_empty(uploads_)) << result.output;
}

TEST_F(QuorvelInterrupted, CtrlCStopsEveryUploadOfManyAndNoDeviceKeepsAPart) {
    const auto image = WriteLargeImage();
    const PtyResult result = RunOnTerminal(
        {"upgrade", "127.0.0.11", "127.0.0.12", image.string(), "--parallel", "2"},
        [&](PtySession& pty) {
            // Both bodies are on their way: each line has its bar,
            // and both devices took the proof.
            for (const char* line : {"127.0.0.11       [", "127.0.0.12       ["})
                ASSERT_TRUE(pty.WaitFor(line)) << pty.Output();
            ASSERT_TRUE(
                Eventually([&] { return fleet_->Get().Uploads().Stats().answersAccepted >= 2; }));
            ASSERT_TRUE(BodyHeldAt(11) && BodyHeldAt(12));
            pty.Type("\x03");
        });
    ASSERT_TRUE(result.exited) << result.output;
    EXPECT_EQ(result.exitStatus, 130) << result.output;
    EXPECT_THAT(result.output, HasSubstr("0 upgraded, 0 skipped, 0 failed, 2 stopped (2 after "
                                         "image bytes were sent)"));
    EXPECT_THAT(result.output, testing::EndsWith("Upgrade stopped.\r\n"));
    EXPECT_TRUE(result.echoesAfterwards);
    // Each device has seen its connection end, and kept no shorter body.
    EXPECT_EQ(fleet_->Get().Uploads().Stats().bodiesStored, 0u);
    EXPECT_TRUE(std::filesystem::is_empty(uploads_)) << result.output;
}

TEST_F(QuorvelInterrupted, ASignalEndsTheWaitForAWriterOfStandardInputThatNeverEnds) {
    const auto image = WriteLargeImage();
    const struct {
        std::vector<std::string> args;
        int signal;
        const char* part;  // what the writer sent, short of an end
        const char* out;
        const char* err;
    } cases[] = {
        {{"reboot", "127.0.0.11", "--password-file", "-"},
         SIGTERM,
         "letm",
         "",
         "Command stopped.\n"},
        {{"kill-ports", "127.0.0.11", "1", "--password-file", "-", "--json"},
         SIGINT,
         "",
         "{\n  \"mac\": null,\n  \"ip\": \"127.0.0.11\",\n  \"result\": \"DEV_STOPPED\",\n  "
         "\"message\": \"Command stopped.\"\n}\n",
         "Command stopped.\n"},
        {{"upgrade", "127.0.0.11", image.string(), "--password-file", "-"},
         SIGINT,
         "letm",
         "",
         "Upgrade stopped.\n"},
        {{"upgrade", "--all", image.string(), "--password-map", "-", "--json"},
         SIGTERM,
         "02-51-00-00-00-01 pw\n",
         "[]\n",
         "Upgrade stopped.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        // A pipe whose writer stays open, as a program's that hangs.
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        const FileDescriptor readEnd(fds[0]);
        const FileDescriptor writeEnd(fds[1]);
        const std::string part = c.part;
        ASSERT_EQ(::write(writeEnd.Get(), part.data(), part.size()),
                  static_cast<ssize_t>(part.size()));
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--secret-file", secretFile_.string(), "--port",
                                 std::to_string(fleet_->Port()), "--broadcast", "127.255.255.255"});
        ChildSetup setup;
        setup.inputFd = readEnd.Get();
        ChildProcess child(QuorvelBinary(), args, setup);
        ASSERT_TRUE(child.Started()) << child.StartError();
        // The tool takes the signal as a stop request, and has read what
        // the writer sent: it waits for the rest.
        ASSERT_TRUE(Eventually([&] {
            int queued = -1;
            return child.Catches(c.signal) && ::ioctl(writeEnd.Get(), FIONREAD, &queued) == 0 &&
                   queued == 0;
        }));
        child.Signal(c.signal);
        // Well within the minute the writer is given.
        EXPECT_EQ(child.Wait(std::chrono::seconds(30)), std::optional<int>(130)) << child.Err();
        EXPECT_EQ(child.Out(), c.out);
        EXPECT_EQ(child.Err(), c.err);
    }
    // Nothing was asked of any device.
    EXPECT_EQ(fleet_->Get().Stats().datagramsReceived, 0u);
}

TEST_F(QuorvelInterrupted, CtrlCStopsASingleUploadBeforeTheBodyAndSaysSo) {
    const auto image = WriteLargeImage();
    // The connection stays pending: the upload never reaches the body.
    const UnansweredPort unanswered;
    const PtyResult result =
        RunOnPty(QuorvelBinary(),
                 {"upgrade", "--no-search", "127.0.0.1", image.string(), "--secret-file",
                  secretFile_.string(), "--port", std::to_string(unanswered.Port())},
                 {}, [&](PtySession& pty) {
                     // Drawn while the connection is awaited.
                     ASSERT_TRUE(pty.WaitFor("upload: [")) << pty.Output();
                     pty.Type("\x03");
                 });
    ASSERT_TRUE(result.exited) << result.output;
    EXPECT_EQ(result.exitStatus, 130) << result.output;
    EXPECT_THAT(result.output,
                ContainsRegex("\r?\nUpgrade stopped before any of the image was sent\\.\r?\n"));
    EXPECT_TRUE(result.echoesAfterwards);
}

TEST_F(QuorvelInterrupted, CtrlCDuringAnUpgradeOfManyTellsWhatEachDeviceGot) {
    StartFleetOfThreeStages();
    const auto image = WriteLargeImage();
    const PtyResult result = RunOnTerminal(ThreeStagesUpgrade(image), [&](PtySession& pty) {
        for (const char* line : {"127.0.0.11       [", "127.0.0.12       ["})
            ASSERT_TRUE(pty.WaitFor(line)) << pty.Output();
        ASSERT_TRUE(ThreeStagesReached());
        pty.Type("\x03");
    });
    ASSERT_TRUE(result.exited) << result.output;
    EXPECT_EQ(result.exitStatus, 130) << result.output;
    // One line each, then the summary, then the stop.
    EXPECT_THAT(
        result.output,
        ContainsRegex("127\\.0\\.0\\.11 +Upgrade stopped after [0-9]+ of 8388608 bytes: the "
                      "device may hold part of the image\\.\r?\n"));
    EXPECT_THAT(result.output,
                ContainsRegex("127\\.0\\.0\\.12 +Upgrade stopped while waiting for the device, "
                              "after all 8388608 bytes were sent: the device may hold the new "
                              "image\\.\r?\n"));
    EXPECT_THAT(result.output, ContainsRegex("127\\.0\\.0\\.13 +Upgrade stopped\\.\r?\n"));
    EXPECT_THAT(result.output, HasSubstr("0 upgraded, 0 skipped, 0 failed, 3 stopped (2 after "
                                         "image bytes were sent)\r\n"));
    EXPECT_THAT(result.output, testing::EndsWith("Upgrade stopped.\r\n"));
    EXPECT_TRUE(result.echoesAfterwards);
    ExpectOnlyTheSecondKeepsTheImage();
}

TEST_F(QuorvelInterrupted, SigintDuringAJsonUpgradeOfManyReportsTheBytesEachDeviceWasSent) {
    StartFleetOfThreeStages();
    const auto image = WriteLargeImage();
    std::vector<std::string> args = ThreeStagesUpgrade(image);
    args.insert(args.end(), {"--json", "--secret-file", secretFile_.string(), "--port",
                             std::to_string(fleet_->Port())});
    ChildProcess child(QuorvelBinary(), args);
    ASSERT_TRUE(child.Started()) << child.StartError();
    ASSERT_TRUE(ThreeStagesReached());
    child.Signal(SIGINT);
    EXPECT_EQ(child.Wait(), std::optional<int>(130)) << child.Err();
    EXPECT_EQ(child.Err(), "Upgrade stopped.\n");

    const auto report = nlohmann::json::parse(child.Out());
    ASSERT_EQ(report.size(), 3u) << child.Out();
    for (const auto& device : report) {
        EXPECT_EQ(device["result"], "DEV_STOPPED") << device;
        EXPECT_EQ(device["confirmed"], false) << device;
        EXPECT_EQ(device["body_bytes"], kLargeBody) << device;
    }
    const std::int64_t sentToFirst = report[0].value("body_bytes_sent", std::int64_t{-1});
    EXPECT_GT(sentToFirst, 0);
    EXPECT_LT(sentToFirst, kLargeBody);
    EXPECT_EQ(report[0]["contacted"], true);
    EXPECT_EQ(report[0]["message"], "Upgrade stopped after " + std::to_string(sentToFirst) +
                                        " of 8388608 bytes: the device may hold part of the "
                                        "image.");
    EXPECT_EQ(report[1]["contacted"], true);
    EXPECT_EQ(report[1]["body_bytes_sent"], kLargeBody);
    EXPECT_EQ(report[1]["message"],
              "Upgrade stopped while waiting for the device, after all 8388608 bytes were sent: "
              "the device may hold the new image.");
    EXPECT_EQ(report[2]["contacted"], false);
    EXPECT_EQ(report[2]["body_bytes_sent"], 0);
    EXPECT_EQ(report[2]["message"], "Upgrade stopped.");
    ExpectOnlyTheSecondKeepsTheImage();
}

}  // namespace
}  // namespace quorvel::test

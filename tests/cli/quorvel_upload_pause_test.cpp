// Nothing pauses an upload's body once it has started: a device takes a
// pause for the body's end and would keep a part of the image as the whole.
// A terminal stopped by Ctrl-S holds up the progress lines, not the upload;
// Ctrl-Z is refused while an upload runs; a background job's progress does
// not stop it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <optional>
#include <thread>

#include "cli/stop_signals.h"
#include "firmware/firmware_image.h"
#include "protocol/device_table.h"
#include "pty_child.h"
#include "quorvel_binary.h"
#include "simulator/running_simulator.h"
#include "support/eventually.h"
#include "support/scratch_dir.h"
#include "support/test_secret.h"

namespace quorvel::test {
namespace {

using testing::HasSubstr;
using testing::Not;

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// An upload to run: its command line, the devices it goes to, what shows
// that every body is on its way, and what tells of its success.
struct Upload {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::size_t> devices;
    std::vector<std::string> underWay;
    std::string success;
};

// Devices at 127.0.0.11 to .14; the last one has a password.
class QuorvelUploadPause : public testing::Test {
protected:
    void SetUp() override {
        secretFile_ = scratch_.WriteFile("secret", std::string(kTestSecretHex) + "\n");
        SimConfig config;
        config.secret = TestSecret();
        config.devices = GenerateDevices(4);
        config.devices[3].password = "pw";
        // A long pause ends a body, so a busy machine cannot cut one short:
        // only a pause the tool makes lasts that long.
        config.uploadIdleMs = 1000;
        // Each device stops reading for a while after 64 KiB, so the body is
        // under way when the key arrives, on any machine, and goes on after.
        for (DeviceConfig& device : config.devices)
            device.faults.pauseBodyMs = 1500;
        config.keepBodiesInMemory = true;
        fleet_.emplace(std::move(config));
        ASSERT_TRUE(fleet_->Ok()) << fleet_->Error();
        // More than both ends' socket buffers hold while a device pauses.
        body_.resize(8 * 1024 * 1024);
        for (std::size_t i = 0; i < body_.size(); ++i)
            body_[i] = static_cast<std::uint8_t>(i * 13 + (i >> 16));
        const auto packed = PackFirmwareImage(body_, MakeFirmwareHeader());
        ASSERT_TRUE(packed);
        image_ = scratch_.WriteFile(
            "fw.hex",
            std::string_view(reinterpret_cast<const char*>(packed->data()), packed->size()));
    }

    // The command line of a command, on the simulator.
    std::vector<std::string> Args(std::vector<std::string> args) const {
        args.insert(args.end(), {"--secret-file", secretFile_.string(), "--port",
                                 std::to_string(fleet_->Port()), "--broadcast", "127.255.255.255"});
        return args;
    }

    // One upload to 127.0.0.11, and one of many to .12 and .13.
    std::vector<Upload> Uploads() const {
        return {
            {"single",
             {"upgrade", "--no-search", "127.0.0.11", image_.string()},
             {0},
             {"upload: ["},
             "Firmware upgrade successful!"},
            {"fleet",
             {"upgrade", "--no-search", "127.0.0.12", "127.0.0.13", image_.string(), "--parallel",
              "2"},
             {1, 2},
             {"127.0.0.12       [", "127.0.0.13       ["},
             "2 upgraded, 0 skipped, 0 failed"},
        };
    }

    // Every bar is drawn and every device has taken the password proof: its
    // body is on its way, and the device is about to pause in it.
    bool UnderWay(PtySession& pty, const Upload& upload, std::uint64_t acceptedBefore) {
        for (const std::string& text : upload.underWay) {
            if (!pty.WaitFor(text))
                return false;
        }
        return Eventually([&] {
            return fleet_->Get().Uploads().Stats().answersAccepted >=
                   acceptedBefore + upload.devices.size();
        });
    }

    // The body a device has stored, once it has one.
    std::optional<std::vector<std::uint8_t>> StoredBody(std::size_t device) {
        std::optional<std::vector<std::uint8_t>> body;
        // A large body takes its time under a sanitizer.
        Eventually([&] { return (body = fleet_->Get().Uploads().LastBody(device)).has_value(); },
                   std::chrono::seconds(30));
        return body;
    }

    ScratchDir scratch_;
    std::filesystem::path secretFile_;
    std::filesystem::path image_;
    std::vector<std::uint8_t> body_;
    std::optional<RunningSimulator> fleet_;
};

TEST_F(QuorvelUploadPause, ATerminalStoppedByCtrlSHoldsUpTheProgressNotTheUpload) {
    for (const Upload& upload : Uploads()) {
        SCOPED_TRACE(upload.name);
        const std::uint64_t accepted = fleet_->Get().Uploads().Stats().answersAccepted;
        std::vector<std::optional<std::vector<std::uint8_t>>> stored;
        const PtyResult result =
            RunOnPty(QuorvelBinary(), Args(upload.args), {}, [&](PtySession& pty) {
                ASSERT_TRUE(UnderWay(pty, upload, accepted)) << pty.Output();
                // XOFF: the terminal takes no more output, and nothing is read
                // until every device has its body, far longer than its idle time.
                pty.Type("\x13");
                for (const std::size_t device : upload.devices)
                    stored.push_back(StoredBody(device));
                pty.Type("\x11");
            });
        ASSERT_TRUE(result.exited) << result.output;
        EXPECT_EQ(result.exitStatus, 0) << result.output;
        EXPECT_THAT(result.output, HasSubstr(upload.success));
        ASSERT_EQ(stored.size(), upload.devices.size());
        for (std::size_t i = 0; i < stored.size(); ++i) {
            ASSERT_TRUE(stored[i]) << upload.devices[i];
            EXPECT_EQ(stored[i]->size(), body_.size()) << upload.devices[i];
            EXPECT_TRUE(*stored[i] == body_) << upload.devices[i];
        }
    }
}

TEST_F(QuorvelUploadPause, CtrlZDuringAnUploadIsRefusedAndTheUploadGoesOn) {
    for (const Upload& upload : Uploads()) {
        SCOPED_TRACE(upload.name);
        const std::uint64_t accepted = fleet_->Get().Uploads().Stats().answersAccepted;
        const PtyResult result =
            RunJobOnPty(QuorvelBinary(), Args(upload.args), {}, [&](PtySession& pty) {
                ASSERT_TRUE(UnderWay(pty, upload, accepted)) << pty.Output();
                pty.Type("\x1a");
                ASSERT_TRUE(pty.WaitFor(kUploadPauseRefused)) << pty.Output();
            });
        ASSERT_TRUE(result.exited) << result.output;
        EXPECT_EQ(result.exitStatus, 0) << result.output;
        EXPECT_THAT(result.output, HasSubstr(upload.success));
        EXPECT_EQ(Occurrences(result.output, std::string(kUploadPauseRefused) + "\r\n"), 1u)
            << result.output;
        EXPECT_THAT(result.output, Not(HasSubstr("[stopped"))) << result.output;
        for (const std::size_t device : upload.devices) {
            const auto stored = StoredBody(device);
            ASSERT_TRUE(stored) << device;
            EXPECT_TRUE(*stored == body_) << device;
        }
    }
}

TEST_F(QuorvelUploadPause, CtrlZOutsideAnUploadStopsAsEver) {
    const auto small =
        PackFirmwareImage(std::vector<std::uint8_t>(1000, 0x5A), MakeFirmwareHeader());
    ASSERT_TRUE(small);
    const auto smallImage = scratch_.WriteFile(
        "small.hex", std::string_view(reinterpret_cast<const char*>(small->data()), small->size()));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::function<bool(PtySession&)> waiting;
        std::string stopped;
    };
    const std::uint64_t seenBefore = fleet_->Get().Stats().datagramsReceived;
    for (const Case& c : std::vector<Case>{
             {"search",
              {"search", "--seconds", "600"},
              [&](PtySession&) {
                  return Eventually(
                      [&] { return fleet_->Get().Stats().datagramsReceived > seenBefore; });
              },
              "Search stopped."},
             // The prompt gives the terminal its echo back while stopped.
             {"password prompt",
              {"upgrade", "127.0.0.14", smallImage.string()},
              [](PtySession& pty) { return pty.WaitFor("Password of 02-51-00-00-00-04: "); },
              "Upgrade stopped."},
         }) {
        SCOPED_TRACE(c.name);
        const PtyResult result =
            RunJobOnPty(QuorvelBinary(), Args(c.args), {}, [&](PtySession& pty) {
                ASSERT_TRUE(c.waiting(pty)) << pty.Output();
                pty.Type("\x1a");
                ASSERT_TRUE(pty.WaitFor("[stopped by signal ")) << pty.Output();
                // Continued, it is under way as before: Ctrl-C stops it.
                pty.Type("\x03");
            });
        ASSERT_TRUE(result.exited) << result.output;
        EXPECT_EQ(result.exitStatus, 130) << result.output;
        EXPECT_THAT(result.output, HasSubstr(c.stopped));
        EXPECT_THAT(result.output, Not(HasSubstr(kUploadPauseRefused)));
    }
    EXPECT_EQ(fleet_->Get().Uploads().Stats().connections, 0u);
}

TEST_F(QuorvelUploadPause, InTheBackgroundWithTostopProgressDoesNotStopTheUpload) {
    // A background job that writes to a terminal with tostop set is stopped
    // by SIGTTOU: its progress lines must not stop the upload with it.
    const PtyResult result =
        RunJobOnPty(QuorvelBinary(), Args({"upgrade", "--no-search", "127.0.0.11", image_.string()}),
                    {.background = true, .tostop = true}, [](PtySession&) {});
    ASSERT_TRUE(result.exited) << result.output;
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    const auto stored = StoredBody(0);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(*stored == body_);
    // The progress was written; the process was stopped only once the
    // upload had ended, by the outcome's line.
    EXPECT_THAT(result.output, HasSubstr("upload: [#"));
    const auto stopped = result.output.find(StoppedLine(SIGTTOU));
    ASSERT_NE(stopped, std::string::npos) << result.output;
    EXPECT_GT(stopped, result.output.rfind("100%")) << result.output;
    EXPECT_THAT(result.output.substr(stopped), HasSubstr("Firmware upgrade successful!"));
}

}  // namespace
}  // namespace quorvel::test

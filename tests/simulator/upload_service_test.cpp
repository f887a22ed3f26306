#include "simulator/upload_service.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <thread>

#include "firmware/firmware_upload.h"
#include "firmware/upload_keystream.h"
#include "protocol/device_table.h"
#include "protocol/file_descriptor.h"
#include "sim_process.h"
#include "simulator/running_simulator.h"
#include "simulator/upload_receiver.h"
#include "support/loopback_fleet.h"
#include "support/test_secret.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using test::TestFleet;
using test::TestSecret;

// A raw connection to address:port, or an invalid descriptor with errno set.
FileDescriptor ConnectTo(const Ipv4Bytes& address, std::uint16_t port) {
    FileDescriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    std::memcpy(&to.sin_addr, address.data(), 4);
    if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
        fd.Reset();
    return fd;
}

// Bytes that arrive within the wait: the challenge, or nothing from a reset.
std::size_t ReceivedWithin(int fd, std::chrono::milliseconds wait) {
    std::array<std::uint8_t, 512> buffer{};
    std::size_t total = 0;
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(wait.count())) <= 0)
            return total;
        const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (got <= 0)
            return total;
        total += static_cast<std::size_t>(got);
        if (total >= kChallengeSize)
            return total;
    }
}

DevResult Upload(const char* ip, std::uint16_t port, std::vector<std::uint8_t> body,
                 std::string_view password = "") {
    return SendFirmware(ip, port, body, password, TestSecret(), {});
}

TEST(UploadService, ListensOverTcpAtTheSearchPort) {
    RunningSimulator sim(TestFleet(GenerateDevices(1)));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    const FileDescriptor connection = ConnectTo({127, 0, 0, 11}, sim.Port());
    ASSERT_TRUE(connection.IsValid());
    EXPECT_EQ(ReceivedWithin(connection.Get(), 5000ms), kChallengeSize);
}

TEST(UploadService, TheDeviceIsTheOneWhoseAddressWasDialledElseTheFirst) {
    auto devices = GenerateDevices(2);
    devices[1].password = "second";
    RunningSimulator sim(TestFleet(devices));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    const std::vector<std::uint8_t> body{1, 2, 3};
    EXPECT_EQ(Upload("127.0.0.12", sim.Port(), body, "second"), DEV_OK);
    EXPECT_EQ(Upload("127.0.0.1", sim.Port(), body, ""), DEV_OK);
    EXPECT_EQ(sim.Get().Uploads().LastBody(0), body);
    EXPECT_EQ(sim.Get().Uploads().LastBody(1), body);
}

TEST(UploadService, RefusingDeviceGetsNoListenerWhileTheOthersKeepTheirs) {
    auto devices = GenerateDevices(2);
    devices[0].faults.refuseUpload = true;
    RunningSimulator sim(TestFleet(devices));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    errno = 0;
    EXPECT_FALSE(ConnectTo({127, 0, 0, 11}, sim.Port()).IsValid());
    EXPECT_EQ(errno, ECONNREFUSED);
    const FileDescriptor other = ConnectTo({127, 0, 0, 12}, sim.Port());
    ASSERT_TRUE(other.IsValid());
    EXPECT_EQ(ReceivedWithin(other.Get(), 5000ms), kChallengeSize);
}

TEST(UploadService, RefusingDeviceBehindASharedListenerResetsAtOnce) {
    // Past the listeners a fleet gets one by one, the shared one stays.
    auto devices = GenerateDevices(kMaxUploadListeners + 2);
    devices[0].faults.refuseUpload = true;
    RunningSimulator sim(TestFleet(devices));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    const FileDescriptor refused = ConnectTo({127, 0, 0, 11}, sim.Port());
    if (refused.IsValid()) {
        EXPECT_EQ(ReceivedWithin(refused.Get(), 5000ms), 0u);
    }
    const FileDescriptor other = ConnectTo({127, 0, 0, 12}, sim.Port());
    ASSERT_TRUE(other.IsValid());
    EXPECT_EQ(ReceivedWithin(other.Get(), 5000ms), kChallengeSize);
}

TEST(UploadService, EachDeviceServesAFewConnectionsAtOnceAndResetsMore) {
    RunningSimulator sim(TestFleet(GenerateDevices(2)));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    std::vector<FileDescriptor> held;
    for (std::size_t i = 0; i < kMaxUploadsPerDevice; ++i) {
        held.push_back(ConnectTo({127, 0, 0, 11}, sim.Port()));
        ASSERT_TRUE(held.back().IsValid());
        ASSERT_EQ(ReceivedWithin(held.back().Get(), 5000ms), kChallengeSize) << i;
    }
    const FileDescriptor extra = ConnectTo({127, 0, 0, 11}, sim.Port());
    if (extra.IsValid()) {
        EXPECT_EQ(ReceivedWithin(extra.Get(), 5000ms), 0u);
    }
    // A busy device keeps no other from its uploads.
    const FileDescriptor other = ConnectTo({127, 0, 0, 12}, sim.Port());
    ASSERT_TRUE(other.IsValid());
    EXPECT_EQ(ReceivedWithin(other.Get(), 5000ms), kChallengeSize);
    // Those held are answered by nobody; Stop still ends their workers.
    sim.Stop();
    EXPECT_EQ(sim.Get().Uploads().Stats().connections, kMaxUploadsPerDevice + 2);
}

TEST(UploadService, ManyDevicesTakeUploadsAtOnce) {
    constexpr std::size_t kDevices = 64;
    constexpr std::size_t kAtOnce = 16;
    const auto devices = GenerateDevices(kDevices);
    SimConfig config = TestFleet(devices);
    // A long pause ends a body, so a busy machine cannot cut one short.
    config.uploadIdleMs = 1000;
    RunningSimulator sim(std::move(config));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    auto bodyOf = [](std::size_t device) {
        return std::vector<std::uint8_t>(3000 + device, static_cast<std::uint8_t>(device));
    };
    std::vector<DevResult> results(kDevices, DEV_NO_ANSWER);
    std::vector<std::thread> clients;
    for (std::size_t first = 0; first < kAtOnce; ++first) {
        clients.emplace_back([&, first] {
            for (std::size_t device = first; device < kDevices; device += kAtOnce) {
                const std::string ip = FormatIpv4(devices[device].ip);
                results[device] = Upload(ip.c_str(), sim.Port(), bodyOf(device));
            }
        });
    }
    for (auto& client : clients)
        client.join();
    for (std::size_t device = 0; device < kDevices; ++device) {
        EXPECT_EQ(results[device], DEV_OK) << device;
        EXPECT_EQ(sim.Get().Uploads().LastBody(device), bodyOf(device)) << device;
    }
    EXPECT_EQ(sim.Get().Uploads().Stats().connections, kDevices);
}

TEST(UploadService, BodiesStayInMemoryOnlyWhenAskedFor) {
    SimConfig config = TestFleet(GenerateDevices(1));
    config.keepBodiesInMemory = false;
    RunningSimulator sim(std::move(config));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    ASSERT_EQ(Upload("127.0.0.11", sim.Port(), {1, 2, 3}), DEV_OK);
    EXPECT_EQ(sim.Get().Uploads().Stats().bodiesStored, 1u);
    EXPECT_FALSE(sim.Get().Uploads().LastBody(0));
}

TEST(UploadService, ADeviceThatTookABodyTellsTheFirmwareItWasGiven) {
    auto devices = GenerateDevices(3);
    devices[2].password = "pw";
    SimConfig config = TestFleet(devices);
    config.firmwareAfterUpload = "2.3.0";
    RunningSimulator sim(std::move(config));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    ASSERT_EQ(Upload("127.0.0.12", sim.Port(), {1, 2, 3}), DEV_OK);
    // A refused upload leaves the device on its firmware.
    ASSERT_NE(Upload("127.0.0.13", sim.Port(), {1, 2, 3}, "wrong"), DEV_OK);
    const auto client = test::ClientOf(sim);
    std::map<std::string, std::string> versions;
    for (const char* ip : {"127.0.0.11", "127.0.0.12", "127.0.0.13"}) {
        ASSERT_EQ(client->ConnectDevice(ip), DEV_OK) << ip;
    }
    for (const DeviceSnapshot& device : client->Table().Snapshot())
        versions[FormatIpv4(device.address)] = device.version;
    EXPECT_EQ(versions,
              (std::map<std::string, std::string>{
                  {"127.0.0.11", "2.2.0"}, {"127.0.0.12", "2.3.0"}, {"127.0.0.13", "2.2.0"}}));
}

// The client's side of an upload, by hand: the answer and the first bytes of
// a scrambled body.
class RawUpload {
public:
    RawUpload(const Ipv4Bytes& address, std::uint16_t port) : fd_(ConnectTo(address, port)) {}

    bool Answer() {
        std::vector<std::uint8_t> challenge(kChallengeSize);
        std::size_t got = 0;
        while (got < challenge.size()) {
            pollfd entry{fd_.Get(), POLLIN, 0};
            if (::poll(&entry, 1, 5000) <= 0)
                return false;
            const ssize_t n = ::recv(fd_.Get(), challenge.data() + got, challenge.size() - got, 0);
            if (n <= 0)
                return false;
            got += static_cast<std::size_t>(n);
        }
        const std::span<const std::uint8_t> c(challenge);
        const Md5Digest answer = UploadAnswer(c.first<kChallengeHalf>(), TestSecret(), "");
        keystream_.emplace(c.subspan<kChallengeHalf, kChallengeHalf>(), TestSecret());
        return ::send(fd_.Get(), answer.data(), answer.size(), MSG_NOSIGNAL) == 16;
    }

    // Sends what the socket takes; the device may close meanwhile.
    void SendBody(std::vector<std::uint8_t> body) {
        keystream_->Apply(body);
        timeval limit{5, 0};
        ::setsockopt(fd_.Get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        for (std::size_t sent = 0; sent < body.size();) {
            const ssize_t n =
                ::send(fd_.Get(), body.data() + sent, body.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += static_cast<std::size_t>(n);
        }
    }

    // What the device sends until it closes or resets.
    std::string ReadToEnd() {
        std::string text;
        std::array<char, 256> buffer{};
        for (;;) {
            pollfd entry{fd_.Get(), POLLIN, 0};
            if (::poll(&entry, 1, 5000) <= 0)
                return text;
            const ssize_t n = ::recv(fd_.Get(), buffer.data(), buffer.size(), 0);
            if (n <= 0)
                return text;
            text.append(buffer.data(), static_cast<std::size_t>(n));
        }
    }

private:
    FileDescriptor fd_;
    std::optional<UploadKeystream> keystream_;
};

TEST(UploadService, BodyEndedEarlyIsKeptCutAndSignalledBeforeTheClientIsDone) {
    constexpr std::size_t kCut = 64 * 1024;
    auto devices = GenerateDevices(1);
    devices[0].faults.endBodyEarly = kCut;
    RunningSimulator sim(TestFleet(devices));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    std::vector<std::uint8_t> body(kCut + 40'000);
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<std::uint8_t>(i * 13);
    RawUpload upload({127, 0, 0, 11}, sim.Port());
    ASSERT_TRUE(upload.Answer());
    // A part of the body; the rest, never sent, waits as after a network pause.
    upload.SendBody({body.begin(), body.begin() + kCut + 20'000});
    EXPECT_EQ(upload.ReadToEnd(), kCompletionSignal);
    // Stored before the signal went out.
    EXPECT_EQ(sim.Get().Uploads().LastBody(0),
              std::vector<std::uint8_t>(body.begin(), body.begin() + kCut));
}

class UploadDirTest : public testing::Test {
protected:
    UploadDirTest() {
        std::string pattern = std::filesystem::temp_directory_path() / "quorvel-upload-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr)
            dir_ = pattern;
    }
    ~UploadDirTest() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::vector<std::uint8_t> Read(const std::string& name) const {
        std::ifstream in(dir_ / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    std::filesystem::path dir_;
};

TEST_F(UploadDirTest, BodiesAreKeptUnderTheDevicesMacAndReplacedWhole) {
    SimConfig config = TestFleet(GenerateDevices(2));
    config.uploadDir = dir_;
    RunningSimulator sim(std::move(config));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    ASSERT_EQ(Upload("127.0.0.12", sim.Port(), std::vector<std::uint8_t>(5000, 0xAB)), DEV_OK);
    ASSERT_EQ(Upload("127.0.0.12", sim.Port(), {9, 8, 7}), DEV_OK);
    EXPECT_EQ(Names(), std::vector<std::string>{"02-51-00-00-00-02.bin"});
    EXPECT_EQ(Read("02-51-00-00-00-02.bin"), (std::vector<std::uint8_t>{9, 8, 7}));
}

TEST_F(UploadDirTest, TheBinaryKeepsUploadsWhereItIsTold) {
    const auto secret = dir_ / "secret";
    std::ofstream(secret) << test::kTestSecretHex;
    ::chmod(secret.c_str(), 0600);
    const auto uploads = dir_ / "uploads";
    std::filesystem::create_directory(uploads);
    test::SimProcess sim({"--port", "0", "--listen", "127.0.0.11", "--secret-file", secret.string(),
                          "--upload-dir", uploads.string(), "--upload-idle-ms", "200", "--devices",
                          "1"});
    const auto line = sim.ReadLine(15s);
    ASSERT_TRUE(line) << sim.Err();
    std::smatch match;
    ASSERT_TRUE(std::regex_search(*line, match, std::regex(R"(:(\d+) with)")));
    const auto port = static_cast<std::uint16_t>(std::stoi(match[1]));
    EXPECT_EQ(Upload("127.0.0.11", port, {1, 2, 3, 4}), DEV_OK);
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0);
    std::ifstream in(uploads / "02-51-00-00-00-01.bin", std::ios::binary);
    EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}),
              (std::vector<std::uint8_t>{1, 2, 3, 4}));
    // Kept on disk only: the log gives the body's length and MD5.
    EXPECT_NE(sim.Err().find("upload to 127.0.0.11 (02-51-00-00-00-01): completed, 4 body bytes "
                             "(MD5 08d6c05a21512a79a1dfeb9d2a8f262f)"),
              std::string::npos)
        << sim.Err();
}

TEST(UploadSimBinary, HelpKnowsTheUploadOptionsAndTheirBoundsAreChecked) {
    const auto help = test::RunSim({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"--upload-idle-ms", "--upload-dir", "--firmware-after-upload"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    EXPECT_EQ(test::RunSim({"--upload-dir", "/nonexistent/folder", "--list"}).status, 64);
    EXPECT_EQ(test::RunSim({"--firmware-after-upload", "2.3.0\u20ac", "--list"}).status, 64);
    EXPECT_EQ(test::RunSim({"--upload-idle-ms", "0", "--list"}).status, 64);
}

}  // namespace
}  // namespace quorvel

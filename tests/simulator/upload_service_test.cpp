/*
 * Tests the simulator's firmware upload service over TCP. Fleets run on loopback, with device i at
 * 127.0.0.(11+i), and clients either go through SendFirmware via Upload or drive the challenge,
 * answer and scrambled body by hand with RawUpload. The cases cover which dialled address picks
 * the device, refusing or resetting addresses no device holds, the per-device and fleet-wide
 * limits on uploads at once, and keeping bodies in memory or in an upload folder. They also cover
 * the firmware version a device reports afterwards, and the quorvel-sim binary's options, full
 * disk and descriptor limit. LoggedFleet gathers log lines under a mutex so a test can wait for a
 * message while the fleet runs on its own thread.
 */
#include "simulator/upload_service.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>

#include "base/file_descriptor.h"
#include "firmware/firmware_upload.h"
#include "firmware/upload_keystream.h"
#include "protocol/device_table.h"
#include "sim_process.h"
#include "simulator/running_simulator.h"
#include "simulator/upload_receiver.h"
#include "support/built_program.h"
#include "support/eventually.h"
#include "support/loopback_fleet.h"
#include "support/test_secret.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using test::kLoopbackBroadcast;
using test::TestFleet;
using test::TestSecret;

// A raw connection to address:port, or an invalid descriptor with errno set.
FileDescriptor ConnectTo(const Ipv4Bytes& address, std::uint16_t port) {
    // If socket() fails, the descriptor is invalid and connect below fails on it, so the caller
    // gets an invalid descriptor back.
    FileDescriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // A connection the system cannot queue fails instead of waiting for SYN retries.
    timeval limit{5, 0};
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    // The address is already four bytes in network order, so it is copied as it is; only the port
    // needs htons.
    std::memcpy(&to.sin_addr, address.data(), 4);
    // On failure the descriptor is closed, and callers read errno right after the call to tell a
    // refusal apart.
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
        // Each poll waits the full time again. Silence, a reset or a close returns whatever has
        // arrived so far, which is 0 when the device resets before its challenge.
        if (::poll(&entry, 1, static_cast<int>(wait.count())) <= 0)
            return total;
        const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (got <= 0)
            return total;
        total += static_cast<std::size_t>(got);
        // The function stops once a full challenge is in. One recv can bring more than that, so
        // the total may exceed kChallengeSize.
        if (total >= kChallengeSize)
            return total;
    }
}

DevResult Upload(const char* ip, std::uint16_t port, std::vector<std::uint8_t> body,
                 std::string_view password = "") {
    // Tests that pass no password rely on devices whose password they left unchanged taking the
    // empty one; TestSecret matches the secret TestFleet gives the fleet.
    return SendFirmware(ip, port, body, password, TestSecret(), {});
}

// A fleet whose log the test reads; Run() may wait, so that connections
// pile up before the fleet takes any.
class LoggedFleet {
public:
    // The port is forced to 0 so that the system picks a free one, and Port() reads it back after
    // Start.
    explicit LoggedFleet(SimConfig config, bool run = true) : sim_(OnAnyPort(std::move(config))) {
        // The sink is installed before Start, so lines logged while starting are kept too. It runs
        // on fleet threads, hence the lock.
        sim_.SetLogSink([this](const std::string& line) {
            const std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
        // If Start fails, started_ stays false and error_ holds the reason; Run is never called
        // then.
        started_ = sim_.Start(&error_).has_value();
        if (started_ && run)
            Run();
    }
    // Stopping in the destructor body joins the runner before sim_, mutex_ and lines_ are
    // destroyed, so the sink never writes into freed members.
    ~LoggedFleet() { Stop(); }

    bool Ok() const { return started_; }
    const std::string& Error() const { return error_; }
    std::uint16_t Port() const { return sim_.Port(); }
    Simulator& Get() { return sim_; }
    void Run() {
        // With run set to false the caller starts this later. Until then, connections wait in the
        // system's queue.
        runner_ = std::thread([this] { sim_.Run(); });
    }
    void Stop() {
        // Stop comes before the join so that sim_.Run() returns; the join happens only if Run was
        // ever started.
        sim_.Stop();
        if (runner_.joinable())
            runner_.join();
    }
    // Whether some log line holds text, within a few seconds: a worker logs
    // once its connection has ended.
    bool Logged(const std::string& text) {
        // Each check takes the lock only briefly, so the sink can keep adding lines between
        // retries.
        return test::Eventually([&] {
            const std::lock_guard lock(mutex_);
            return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& line) {
                return line.find(text) != std::string::npos;
            });
        });
    }
    std::string Lines() {
        const std::lock_guard lock(mutex_);
        std::string all;
        for (const auto& line : lines_)
            all += line + "\n";
        return all;
    }

private:
    static SimConfig OnAnyPort(SimConfig config) {
        config.port = 0;
        return config;
    }

    Simulator sim_;
    std::string error_;
    bool started_ = false;
    std::thread runner_;
    // Guards lines_, which the sink appends to from fleet threads while the test reads it.
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

TEST(UploadService, ListensOverTcpAtTheSearchPort) {
    RunningSimulator sim(TestFleet(GenerateDevices(1)));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    const FileDescriptor connection = ConnectTo({127, 0, 0, 11}, sim.Port());
    ASSERT_TRUE(connection.IsValid());
    // A full challenge arrives before the client sends anything, so the device speaks first.
    EXPECT_EQ(ReceivedWithin(connection.Get(), 5000ms), kChallengeSize);
}

TEST(UploadService, TheDeviceIsTheOneWhoseAddressWasDialled) {
    auto devices = GenerateDevices(2);
    devices[1].password = "second";
    RunningSimulator sim(TestFleet(devices));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    const std::vector<std::uint8_t> body{1, 2, 3};
    EXPECT_EQ(Upload("127.0.0.12", sim.Port(), body, "second"), DEV_OK);
    EXPECT_EQ(sim.Get().Uploads().LastBody(1), body);
    EXPECT_FALSE(sim.Get().Uploads().LastBody(0));
}

// However the fleet listens, an address no device holds takes no upload:
// the system refuses the connection, or the fleet resets it at once and says so.
struct UnheldAddressCase {
    // Used as the suffix of the parameterized test's name.
    const char* name;
    std::size_t devices;
    // When true, device 0 refuses uploads, which changes how the fleet listens in the cases below.
    bool firstRefusesUploads;
    // The address the fleet is configured to listen on; kWildcard means all of them.
    Ipv4Bytes listen;
    bool systemRefuses;  // no listener there at all
};

class UploadToAnUnheldAddress : public testing::TestWithParam<UnheldAddressCase> {};

TEST_P(UploadToAnUnheldAddress, IsRefusedAndReachesNoDevice) {
    const UnheldAddressCase& c = GetParam();
    auto devices = GenerateDevices(c.devices);
    devices[0].faults.refuseUpload = c.firstRefusesUploads;
    SimConfig config = TestFleet(devices);
    config.listen = c.listen;
    LoggedFleet sim(std::move(config));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    const Ipv4Bytes unheld{127, 0, 0, 5};
    // errno is cleared first so that a value left from earlier cannot pass the ECONNREFUSED check.
    errno = 0;
    const FileDescriptor connection = ConnectTo(unheld, sim.Port());
    if (c.systemRefuses) {
        EXPECT_FALSE(connection.IsValid());
        EXPECT_EQ(errno, ECONNREFUSED);
    } else {
        ASSERT_TRUE(connection.IsValid());
        // The connection is accepted but no challenge comes: the fleet resets it before sending
        // anything.
        EXPECT_EQ(ReceivedWithin(connection.Get(), 5000ms), 0u);
        EXPECT_TRUE(sim.Logged("upload to 127.0.0.5: no device holds this address, reset"))
            << sim.Lines();
    }
    // A full SendFirmware to the same address must fail too, and afterwards no device holds a body
    // and no answer was ever accepted.
    EXPECT_NE(Upload("127.0.0.5", sim.Port(), {1, 2, 3}), DEV_OK);
    for (std::size_t i = 0; i < c.devices; ++i)
        EXPECT_FALSE(sim.Get().Uploads().LastBody(i)) << i;
    EXPECT_EQ(sim.Get().Uploads().Stats().answersAccepted, 0u);
}

constexpr Ipv4Bytes kWildcard{0, 0, 0, 0};

INSTANTIATE_TEST_SUITE_P(
    Modes, UploadToAnUnheldAddress,
    testing::Values(
        UnheldAddressCase{"OneSharedListener", 2, false, kWildcard, false},
        UnheldAddressCase{"ListenersOfTheirOwn", 2, true, kWildcard, true},
        UnheldAddressCase{"SharedPastTheListenersOfTheirOwn", kMaxUploadListeners + 2, true,
                          kWildcard, false},
        UnheldAddressCase{"ListenAddressNoDeviceHolds", 2, false, {127, 0, 0, 5}, false},
        UnheldAddressCase{
            "ListenAddressNoDeviceHoldsWithARefusingDevice", 2, true, {127, 0, 0, 5}, true}),
    [](const testing::TestParamInfo<UnheldAddressCase>& param) {
        return std::string(param.param.name);
    });

TEST(UploadService, RefusingDeviceGetsNoListenerWhileTheOthersKeepTheirs) {
    auto devices = GenerateDevices(2);
    devices[0].faults.refuseUpload = true;
    RunningSimulator sim(TestFleet(devices));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    errno = 0;
    // The connection is a temporary that closes at once; errno is checked right after, before any
    // other call can change it.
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
    // The connection may be refused or may connect and then be reset; either way no challenge may
    // arrive.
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
    // These connections fill device 0 up to kMaxUploadsPerDevice, and each gets its challenge and
    // is left waiting for an answer.
    for (std::size_t i = 0; i < kMaxUploadsPerDevice; ++i) {
        held.push_back(ConnectTo({127, 0, 0, 11}, sim.Port()));
        ASSERT_TRUE(held.back().IsValid());
        ASSERT_EQ(ReceivedWithin(held.back().Get(), 5000ms), kChallengeSize) << i;
    }
    // This connection is one past the limit, so it is refused or reset without a challenge.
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
    // The count is the held connections plus the extra one plus the one to the other device, so a
    // connection reset for being over the limit still counts.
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
        // Each body has a length unique to its device (3000 + device), so a body stored under the
        // wrong device fails the comparison.
        return std::vector<std::uint8_t>(3000 + device, static_cast<std::uint8_t>(device));
    };
    std::vector<DevResult> results(kDevices, DEV_NO_ANSWER);
    std::vector<std::thread> clients;
    // Client thread `first` uploads to devices first, first+16, first+32 and first+48, so 16
    // uploads run at once and 4 fall to each thread. Each thread writes only its own entries of
    // results, so no lock is needed.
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
    // Exactly one connection per device is expected, so SendFirmware made no retries.
    EXPECT_EQ(sim.Get().Uploads().Stats().connections, kDevices);
}

TEST(UploadService, BodiesStayInMemoryOnlyWhenAskedFor) {
    SimConfig config = TestFleet(GenerateDevices(1));
    config.keepBodiesInMemory = false;
    RunningSimulator sim(std::move(config));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    ASSERT_EQ(Upload("127.0.0.11", sim.Port(), {1, 2, 3}), DEV_OK);
    // The body still counts as stored even though it is not kept in memory.
    EXPECT_EQ(sim.Get().Uploads().Stats().bodiesStored, 1u);
    EXPECT_FALSE(sim.Get().Uploads().LastBody(0));
}

TEST(UploadService, ADeviceThatTookABodyTellsTheFirmwareItWasGiven) {
    auto devices = GenerateDevices(3);
    devices[2].password = "pw";
    SimConfig config = TestFleet(devices);
    // Only a device whose upload succeeded is expected to report this version; the others keep
    // reporting 2.2.0.
    config.firmwareAfterUpload = "2.3.0";
    RunningSimulator sim(std::move(config));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    ASSERT_EQ(Upload("127.0.0.12", sim.Port(), {1, 2, 3}), DEV_OK);
    // A refused upload leaves the device on its firmware.
    ASSERT_NE(Upload("127.0.0.13", sim.Port(), {1, 2, 3}, "wrong"), DEV_OK);
    const auto client = test::ClientOf(sim);
    std::map<std::string, std::string> versions;
    for (const char* ip : {"127.0.0.11", "127.0.0.12", "127.0.0.13"}) {
        // Each device is connected so that its version shows up in the client's table.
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
    // Connects at construction; Connected() reports whether that worked, and every other method
    // needs a connection.
    RawUpload(const Ipv4Bytes& address, std::uint16_t port) : fd_(ConnectTo(address, port)) {}

    bool Connected() const { return fd_.IsValid(); }

    // The answer with the whole body after it in one piece, so that no pause
    // of this side can end the body early.
    bool AnswerWithBody(std::vector<std::uint8_t> body) {
        // Passing false reads the challenge and derives the answer and keystream without sending,
        // so the answer and the body can go in one send.
        if (!Answer(false))
            return false;
        // The keystream scrambles the copy in place from its first byte. It must cover each body
        // byte once, in order, after the answer.
        keystream_->Apply(body);
        std::vector<std::uint8_t> bytes(answer_.begin(), answer_.end());
        bytes.insert(bytes.end(), body.begin(), body.end());
        // A short send counts as failure; the caller does not retry.
        return ::send(fd_.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }

    bool Answer(bool send = true) {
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
        // The first half of the challenge feeds the answer, with the empty password; the second
        // half seeds the keystream for the body.
        answer_ = UploadAnswer(c.first<kChallengeHalf>(), TestSecret(), "");
        keystream_.emplace(c.subspan<kChallengeHalf, kChallengeHalf>(), TestSecret());
        // With send set to false the method returns true once the challenge is read, and the
        // answer stays in answer_ for the caller.
        return !send || ::send(fd_.Get(), answer_.data(), answer_.size(), MSG_NOSIGNAL) == 16;
    }

    // Sends what the socket takes; the device may close meanwhile.
    void SendBody(std::vector<std::uint8_t> body) {
        keystream_->Apply(body);
        // A 5 s send limit means a device that stops reading makes send fail instead of blocking
        // the test.
        timeval limit{5, 0};
        ::setsockopt(fd_.Get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        for (std::size_t sent = 0; sent < body.size();) {
            const ssize_t n =
                ::send(fd_.Get(), body.data() + sent, body.size() - sent, MSG_NOSIGNAL);
            // A failure or timeout ends sending quietly, because the device may already have
            // closed.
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
    Md5Digest answer_{};
    // Stays empty until Answer reads a challenge; AnswerWithBody and SendBody use it only after
    // that.
    std::optional<UploadKeystream> keystream_;
};

TEST(UploadService, BodyEndedEarlyIsKeptCutAndSignalledBeforeTheClientIsDone) {
    // The device cuts the body after 64 KiB, which is 65,536 bytes.
    constexpr std::size_t kCut = 64 * 1024;
    auto devices = GenerateDevices(1);
    devices[0].faults.endBodyEarly = kCut;
    RunningSimulator sim(TestFleet(devices));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    std::vector<std::uint8_t> body(kCut + 40'000);
    // The i * 13 pattern makes the exact cut point visible in the stored bytes.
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

TEST(UploadService, ConnectionsWaitingBeforeTheFleetTakesAnyAreAllServed) {
    // 200 uploads at once, two to each device, all queued by the system
    // before the fleet accepts the first: none may be dropped on the way in.
    constexpr std::size_t kDevices = 100;
    constexpr std::size_t kUploads = kDevices * kMaxUploadsPerDevice;
    LoggedFleet sim(TestFleet(GenerateDevices(kDevices)), false);
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    std::vector<std::unique_ptr<RawUpload>> uploads;
    for (std::size_t k = 0; k < kUploads; ++k) {
        // Connections go round the devices, so each device gets kMaxUploadsPerDevice of them and
        // no more.
        const std::size_t device = k % kDevices;
        uploads.push_back(std::make_unique<RawUpload>(
            Ipv4Bytes{127, 0, 0, static_cast<std::uint8_t>(11 + device)}, sim.Port()));
        ASSERT_TRUE(uploads.back()->Connected()) << k << ": " << std::strerror(errno);
    }
    // The fleet starts taking connections only now, after all of them are queued.
    sim.Run();
    auto bodyOf = [](std::size_t device) {
        return std::vector<std::uint8_t>(100 + device, static_cast<std::uint8_t>(device));
    };
    // Every answer and body is sent before anything is read back, so all the uploads are in
    // progress together.
    for (std::size_t k = 0; k < kUploads; ++k)
        ASSERT_TRUE(uploads[k]->AnswerWithBody(bodyOf(k % kDevices))) << k;
    for (std::size_t k = 0; k < kUploads; ++k)
        EXPECT_EQ(uploads[k]->ReadToEnd(), kCompletionSignal) << k;
    for (std::size_t device = 0; device < kDevices; ++device)
        EXPECT_EQ(sim.Get().Uploads().LastBody(device), bodyOf(device)) << device;
    // Both uploads to a device carry the same body, so LastBody is the same whichever finished
    // last, while bodiesStored counts every upload.
    EXPECT_EQ(sim.Get().Uploads().Stats().bodiesStored, kUploads);
}

TEST(UploadService, TheFleetsCapOnUploadsAtOnceIsSaidWhenReached) {
    SimConfig config = TestFleet(GenerateDevices(3));
    // A fleet-wide limit of 2, below the per-device limit, so the third device alone goes over it.
    config.uploadsAtOnce = 2;
    LoggedFleet sim(std::move(config));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    std::vector<FileDescriptor> held;
    // Two connections to different devices are held, each at its challenge, which reaches the
    // fleet's limit.
    for (const std::uint8_t host : {std::uint8_t{11}, std::uint8_t{12}}) {
        held.push_back(ConnectTo({127, 0, 0, host}, sim.Port()));
        ASSERT_TRUE(held.back().IsValid());
        ASSERT_EQ(ReceivedWithin(held.back().Get(), 5000ms), kChallengeSize);
    }
    const FileDescriptor third = ConnectTo({127, 0, 0, 13}, sim.Port());
    // The third device is idle, but the fleet as a whole is full, so it resets without a
    // challenge.
    if (third.IsValid()) {
        EXPECT_EQ(ReceivedWithin(third.Get(), 5000ms), 0u);
    }
    EXPECT_TRUE(
        sim.Logged("warning: upload to 127.0.0.13: the fleet serves 2 uploads at once "
                   "already, reset"))
        << sim.Lines();
}

class UploadDirTest : public testing::Test {
protected:
    UploadDirTest() {
        // mkdtemp replaces the XXXXXX in place; if it fails, dir_ stays empty.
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
        // Sorting makes the result independent of the directory's order.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::vector<std::uint8_t> Read(const std::string& name) const {
        std::ifstream in(dir_ / name, std::ios::binary);
        // A file that cannot be opened gives an empty vector.
        return {std::istreambuf_iterator<char>(in), {}};
    }

    std::filesystem::path dir_;
};

TEST_F(UploadDirTest, BodiesAreKeptUnderTheDevicesMacAndReplacedWhole) {
    SimConfig config = TestFleet(GenerateDevices(2));
    config.uploadDir = dir_;
    RunningSimulator sim(std::move(config));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    // The 5000-byte body goes first and is then replaced by a 3-byte one.
    ASSERT_EQ(Upload("127.0.0.12", sim.Port(), std::vector<std::uint8_t>(5000, 0xAB)), DEV_OK);
    ASSERT_EQ(Upload("127.0.0.12", sim.Port(), {9, 8, 7}), DEV_OK);
    // One file per device, named by its MAC, holding only the last body: no 5000-byte leftover and
    // no second file.
    EXPECT_EQ(Names(), std::vector<std::string>{"02-51-00-00-00-02.bin"});
    EXPECT_EQ(Read("02-51-00-00-00-02.bin"), (std::vector<std::uint8_t>{9, 8, 7}));
}

TEST_F(UploadDirTest, ABodyThatCannotBeKeptFailsTheUploadAndLeavesTheFirmware) {
    // The second device's file cannot be written: a folder has its name.
    std::filesystem::create_directory(dir_ / "02-51-00-00-00-02.bin");
    SimConfig config = TestFleet(GenerateDevices(2));
    config.uploadDir = dir_;
    config.firmwareAfterUpload = "2.3.0";
    LoggedFleet sim(std::move(config));
    ASSERT_TRUE(sim.Ok()) << sim.Error();

    RawUpload raw({127, 0, 0, 12}, sim.Port());
    ASSERT_TRUE(raw.AnswerWithBody({1, 2, 3}));
    // A body that cannot be stored ends the connection without the completion signal.
    EXPECT_EQ(raw.ReadToEnd(), "") << "no completion signal";
    // SendFirmware also reports that body as failed.
    EXPECT_NE(Upload("127.0.0.12", sim.Port(), {1, 2, 3}), DEV_OK);
    EXPECT_TRUE(sim.Logged("upload to 127.0.0.12 (02-51-00-00-00-02): not stored, 3 body bytes"))
        << sim.Lines();
    EXPECT_TRUE(sim.Logged("is not a regular file")) << sim.Lines();
    // The first device keeps its upload and takes the new firmware.
    ASSERT_EQ(Upload("127.0.0.11", sim.Port(), {4, 5, 6}), DEV_OK);

    // Device 1 has no body in memory, and the count of 1 comes from device 0's upload alone.
    EXPECT_FALSE(sim.Get().Uploads().LastBody(1));
    EXPECT_EQ(sim.Get().Uploads().Stats().bodiesStored, 1u);
    // The client is built directly on the fleet's port and the loopback broadcast address, so it
    // can reach the simulated devices.
    ProtocolClient client(TestSecret(), ClientSettings{.devicePort = sim.Port(),
                                                       .broadcastAddress = kLoopbackBroadcast});
    std::map<std::string, std::string> versions;
    for (const char* ip : {"127.0.0.11", "127.0.0.12"})
        ASSERT_EQ(client.ConnectDevice(ip), DEV_OK) << ip;
    for (const DeviceSnapshot& device : client.Table().Snapshot())
        versions[FormatIpv4(device.address)] = device.version;
    EXPECT_EQ(versions, (std::map<std::string, std::string>{{"127.0.0.11", "2.3.0"},
                                                            {"127.0.0.12", "2.2.0"}}));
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
    // The binary picks its port and names it on its first line; the digits before " with" are
    // taken as the port.
    ASSERT_TRUE(std::regex_search(*line, match, std::regex(R"(:(\d+) with)")));
    const auto port = static_cast<std::uint16_t>(std::stoi(match[1]));
    EXPECT_EQ(Upload("127.0.0.11", port, {1, 2, 3, 4}), DEV_OK);
    // After SIGTERM the process is expected to exit with 0.
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0) << sim.Err();
    std::ifstream in(uploads / "02-51-00-00-00-01.bin", std::ios::binary);
    EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}),
              (std::vector<std::uint8_t>{1, 2, 3, 4}));
    // Kept on disk only: the log gives the body's length and MD5.
    EXPECT_NE(sim.Err().find("upload to 127.0.0.11 (02-51-00-00-00-01): completed, 4 body bytes "
                             "(MD5 08d6c05a21512a79a1dfeb9d2a8f262f)"),
              std::string::npos)
        << sim.Err();
}

// The port a started quorvel-sim announces on its first line, or 0.
std::uint16_t AnnouncedPort(test::ChildProcess& sim) {
    // Waits up to 15 s for the first line; no line or no match gives 0, which callers assert
    // against.
    const auto line = sim.ReadLine(15s);
    std::smatch match;
    if (!line || !std::regex_search(*line, match, std::regex(R"(:(\d+) with)")))
        return 0;
    return static_cast<std::uint16_t>(std::stoi(match[1]));
}

TEST_F(UploadDirTest, TheBinaryFailsAnUploadItsFullDiskCannotHold) {
    // The upload folder is a tmpfs of 64 KiB, mounted in a mount namespace of
    // the simulator's own, so that nothing outside sees it.
    if (::geteuid() != 0 || !std::filesystem::exists("/usr/bin/unshare"))
        GTEST_SKIP() << "needs root and unshare(1) to mount a small file system";
    const auto secret = dir_ / "secret";
    std::ofstream(secret) << test::kTestSecretHex;
    ::chmod(secret.c_str(), 0600);
    const auto uploads = dir_ / "uploads";
    std::filesystem::create_directory(uploads);
    // unshare gives the child a private mount namespace. sh mounts a 64 KiB tmpfs at $0, the
    // uploads folder, and then replaces itself with the simulator and the remaining arguments.
    test::ChildProcess sim("/usr/bin/unshare",
                           {"--mount",
                            "--propagation",
                            "private",
                            "sh",
                            "-c",
                            "mount -t tmpfs -o size=64k quorvel-test \"$0\" && exec \"$@\"",
                            uploads.string(),
                            test::BuiltProgram(QUORVEL_SIM_FROM_TEST),
                            "--port",
                            "0",
                            "--listen",
                            "127.0.0.11",
                            "--secret-file",
                            secret.string(),
                            "--upload-dir",
                            uploads.string(),
                            "--upload-idle-ms",
                            "200",
                            "--firmware-after-upload",
                            "2.3.0",
                            "--devices",
                            "1"});
    const std::uint16_t port = AnnouncedPort(sim);
    ASSERT_NE(port, 0) << sim.Err();
    // The 256 KiB body (262,144 bytes) cannot fit in the 64 KiB file system, so the upload must
    // fail.
    EXPECT_NE(Upload("127.0.0.11", port, std::vector<std::uint8_t>(256 * 1024, 0x5A)), DEV_OK);
    // A body that fits is still kept: the device itself is sound.
    ASSERT_EQ(Upload("127.0.0.11", port, {1, 2, 3}), DEV_OK);
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0) << sim.Err();
    EXPECT_NE(sim.Err().find("upload to 127.0.0.11 (02-51-00-00-00-01): not stored, 262144 body "
                             "bytes"),
              std::string::npos)
        << sim.Err();
    EXPECT_NE(sim.Err().find("No space left on device"), std::string::npos) << sim.Err();
    EXPECT_NE(sim.Err().find("completed, 3 body bytes"), std::string::npos) << sim.Err();
}

TEST_F(UploadDirTest, TheBinarySaysWhenItHasNoDescriptorForAnUploadEvenWhenQuiet) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' runtime opens descriptors of its own to check memory, so a "
                    "sanitized simulator at its limit fails for the runtime's sake";
#endif
    if (!std::filesystem::exists("/usr/bin/prlimit"))
        GTEST_SKIP() << "needs prlimit(1) to run the simulator with few descriptors";
    const auto secret = dir_ / "secret";
    std::ofstream(secret) << test::kTestSecretHex;
    ::chmod(secret.c_str(), 0600);
    // Soft and hard limit alike, so that the simulator cannot raise it.
    constexpr std::size_t kDescriptors = 16;
    constexpr std::size_t kDevices = 8;
    // prlimit starts the simulator with at most 16 open descriptors.
    test::ChildProcess sim("/usr/bin/prlimit", {"--nofile=" + std::to_string(kDescriptors),
                                                test::BuiltProgram(QUORVEL_SIM_FROM_TEST), "--port",
                                                "0", "--secret-file", secret.string(), "--quiet",
                                                "--devices", std::to_string(kDevices)});
    const std::uint16_t port = AnnouncedPort(sim);
    ASSERT_NE(port, 0) << sim.Err();
    // More connections than the process has descriptors for, at most two to a device.
    std::vector<FileDescriptor> held;
    std::size_t served = 0;
    // 16 connections over 8 devices is two per device (k % 8), so the per-device limit is not what
    // stops them.
    for (std::size_t k = 0; k < kDescriptors; ++k) {
        held.push_back(ConnectTo({127, 0, 0, static_cast<std::uint8_t>(11 + k % kDevices)}, port));
        if (held.back().IsValid() && ReceivedWithin(held.back().Get(), 5000ms) == kChallengeSize)
            ++served;
    }
    // Some connections must get a challenge and some must not, because the process runs out of
    // descriptors partway through.
    EXPECT_GT(served, 0u);
    EXPECT_LT(served, kDescriptors);
    // Once the held ones go, the fleet serves again.
    held.clear();
    EXPECT_TRUE(test::Eventually(
        [&] {
            return Upload("127.0.0.11", port, {1, 2, 3}) == DEV_OK;
        },
        15s));
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0) << sim.Err();
    EXPECT_NE(sim.Err().find("warning: upload to 127.0.0.1"), std::string::npos) << sim.Err();
    EXPECT_NE(sim.Err().find("no file descriptor left for it (Too many open files"),
              std::string::npos)
        << sim.Err();
    // Quiet: the uploads themselves are not logged.
    EXPECT_EQ(sim.Err().find("completed"), std::string::npos) << sim.Err();
}

TEST(UploadSimBinary, HelpKnowsTheUploadOptionsAndTheirBoundsAreChecked) {
    // The help must name each upload option and state the limits with the simulator's own
    // constants.
    const auto help = test::RunSim({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"--upload-idle-ms", "--upload-dir", "--firmware-after-upload"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    // The caps on uploads at once, as the simulator holds them.
    EXPECT_NE(help.out.find("serves " + std::to_string(kMaxUploadsPerDevice) + " uploads at once"),
              std::string::npos);
    EXPECT_NE(help.out.find(std::to_string(kMaxUploadWorkers) + " at once (as many as quorvel "
                                                                "upgrade --parallel runs)"),
              std::string::npos);
    // Each bad value must exit with status 64: a folder that does not exist, a version with a
    // non-ASCII character added, and an idle time of 0.
    EXPECT_EQ(test::RunSim({"--upload-dir", "/nonexistent/folder", "--list"}).status, 64);
    EXPECT_EQ(test::RunSim({"--firmware-after-upload", "2.3.0\u20ac", "--list"}).status, 64);
    EXPECT_EQ(test::RunSim({"--upload-idle-ms", "0", "--list"}).status, 64);
}

}  // namespace
}  // namespace quorvel

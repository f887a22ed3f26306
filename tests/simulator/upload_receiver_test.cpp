#include "simulator/upload_receiver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <array>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "base/file_descriptor.h"
#include "firmware/upload_keystream.h"
#include "support/test_secret.h"

namespace quorvel {
namespace {

using test::TestSecret;

// One end of a stream pair for the device, the other for the test's client.
// The device's idle rule: a body has ended once nothing came for this long.
// Long beside a sender that a busy machine keeps waiting.
constexpr std::uint32_t kBodyIdleMs = 1000;

class DevicePair {
public:
    DevicePair() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            device_ = FileDescriptor(fds[0]);
            client_ = FileDescriptor(fds[1]);
        }
    }

    void Serve(DeviceFaults faults = {}, std::string password = "pw") {
        password_ = std::move(password);
        thread_ = std::thread([this, faults] {
            const UploadSession session{secret_, password_, faults, kBodyIdleMs, stop_};
            outcome_ =
                ServeUpload(std::move(device_), session, [this](std::vector<std::uint8_t>&& body) {
                    stored_ = body;
                    return storeKeeps_;
                });
        });
    }

    UploadOutcome Finish() {
        thread_.join();
        return outcome_;
    }

    // Everything the device sends until it closes or resets (or 5 s pass).
    std::vector<std::uint8_t> ReadUntilEnd(std::size_t atMost = 1 << 20) {
        std::vector<std::uint8_t> bytes;
        std::array<std::uint8_t, 4096> buffer{};
        while (bytes.size() < atMost) {
            pollfd entry{client_.Get(), POLLIN, 0};
            if (::poll(&entry, 1, 5000) <= 0)
                break;
            const ssize_t got = ::recv(client_.Get(), buffer.data(),
                                       std::min(buffer.size(), atMost - bytes.size()), 0);
            if (got <= 0)
                break;
            bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + got);
        }
        return bytes;
    }

    void SendAnswerAndBody(const std::vector<std::uint8_t>& challenge, std::string_view password,
                           std::vector<std::uint8_t> body) {
        const std::span<const std::uint8_t> c(challenge);
        const Md5Digest answer = UploadAnswer(c.first<kChallengeHalf>(), secret_, password);
        ASSERT_EQ(::send(client_.Get(), answer.data(), answer.size(), MSG_NOSIGNAL), 16);
        UploadKeystream keystream(c.subspan<kChallengeHalf, kChallengeHalf>(), secret_);
        keystream.Apply(body);
        // In uneven pieces: the device must not care where the stream is cut.
        for (std::size_t offset = 0; offset < body.size();) {
            const std::size_t n = std::min<std::size_t>(offset % 7 + 5, body.size() - offset);
            ASSERT_EQ(::send(client_.Get(), body.data() + offset, n, MSG_NOSIGNAL),
                      static_cast<ssize_t>(n));
            offset += n;
        }
    }

    // The answer, then the first sent bytes of the scrambled body in one go;
    // the client holds back the rest.
    void SendAnswerAndPrefix(const std::vector<std::uint8_t>& challenge,
                             std::vector<std::uint8_t> body, std::size_t sent) {
        const std::span<const std::uint8_t> c(challenge);
        const Md5Digest answer = UploadAnswer(c.first<kChallengeHalf>(), secret_, password_);
        ASSERT_EQ(::send(client_.Get(), answer.data(), answer.size(), MSG_NOSIGNAL), 16);
        UploadKeystream keystream(c.subspan<kChallengeHalf, kChallengeHalf>(), secret_);
        keystream.Apply(body);
        for (std::size_t offset = 0; offset < sent;) {
            const ssize_t n =
                ::send(client_.Get(), body.data() + offset, sent - offset, MSG_NOSIGNAL);
            ASSERT_GT(n, 0);
            offset += static_cast<std::size_t>(n);
        }
    }

    ~DevicePair() {
        stop_.store(true);
        if (thread_.joinable())
            thread_.join();
    }

    const ProtocolSecret secret_ = TestSecret();
    std::string password_;
    std::atomic<bool> stop_{false};
    FileDescriptor device_;
    FileDescriptor client_;
    std::thread thread_;
    UploadOutcome outcome_;
    std::optional<std::vector<std::uint8_t>> stored_;  // what the device was handed to keep
    bool storeKeeps_ = true;                           // false: a full disk, say
};

std::vector<std::uint8_t> Body(std::size_t size) {
    std::vector<std::uint8_t> body(size);
    for (std::size_t i = 0; i < size; ++i)
        body[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return body;
}

TEST(UploadReceiver, TakesTheBodyUntilThePauseThenSignalsAndCloses) {
    DevicePair pair;
    pair.Serve();
    const auto challenge = pair.ReadUntilEnd(kChallengeSize);
    ASSERT_EQ(challenge.size(), kChallengeSize);
    pair.SendAnswerAndBody(challenge, "pw", Body(1000));
    const auto signal = pair.ReadUntilEnd();
    EXPECT_EQ(std::string(signal.begin(), signal.end()), kCompletionSignal);
    const UploadOutcome outcome = pair.Finish();
    EXPECT_EQ(outcome.end, UploadEnd::kCompleted);
    EXPECT_TRUE(outcome.answerAccepted);
    ASSERT_TRUE(pair.stored_);
    EXPECT_EQ(*pair.stored_, Body(1000));
}

TEST(UploadReceiver, EveryConnectionGetsAFreshChallenge) {
    std::vector<std::vector<std::uint8_t>> challenges;
    for (int i = 0; i < 2; ++i) {
        DevicePair pair;
        pair.Serve();
        challenges.push_back(pair.ReadUntilEnd(kChallengeSize));
        pair.client_.Reset();
        pair.Finish();
    }
    EXPECT_NE(challenges[0], challenges[1]);
}

TEST(UploadReceiver, WrongAnswerEndsTheConnectionAndStoresNothing) {
    DevicePair pair;
    pair.Serve();
    const auto challenge = pair.ReadUntilEnd(kChallengeSize);
    pair.SendAnswerAndBody(challenge, "not the password", {});
    EXPECT_TRUE(pair.ReadUntilEnd().empty());
    const UploadOutcome outcome = pair.Finish();
    EXPECT_EQ(outcome.end, UploadEnd::kAnswerRefused);
    EXPECT_FALSE(outcome.answerAccepted);
    EXPECT_FALSE(pair.stored_);
}

TEST(UploadReceiver, ChallengeFaultsSendTooLittleOrTooMuch) {
    {
        DevicePair pair;
        DeviceFaults faults;
        faults.shortChallenge = true;
        pair.Serve(faults);
        EXPECT_EQ(pair.ReadUntilEnd().size(), 100u);  // then the end of the stream
        EXPECT_EQ(pair.Finish().end, UploadEnd::kFaulted);
    }
    {
        DevicePair pair;
        DeviceFaults faults;
        faults.longChallenge = true;
        pair.Serve(faults);
        const auto sent = pair.ReadUntilEnd(300);
        ASSERT_EQ(sent.size(), 300u);
        // Only the first 256 bytes are the challenge.
        pair.SendAnswerAndBody({sent.begin(), sent.begin() + 256}, "pw", Body(40));
        EXPECT_EQ(pair.ReadUntilEnd().size(), kCompletionSignal.size());
        EXPECT_EQ(pair.Finish().end, UploadEnd::kCompleted);
        EXPECT_EQ(pair.stored_, Body(40));
    }
}

TEST(UploadReceiver, NoCompletionKeepsTheBodyAndHoldsTheConnectionUntilTheClientLeaves) {
    DevicePair pair;
    DeviceFaults faults;
    faults.noCompletion = true;
    pair.Serve(faults);
    const auto challenge = pair.ReadUntilEnd(kChallengeSize);
    pair.SendAnswerAndBody(challenge, "pw", Body(64));
    // Nothing comes, for longer than the device's pause.
    pollfd entry{pair.client_.Get(), POLLIN, 0};
    EXPECT_EQ(::poll(&entry, 1, static_cast<int>(2 * kBodyIdleMs)), 0);
    pair.client_.Reset();
    EXPECT_EQ(pair.Finish().end, UploadEnd::kCompleted);
    EXPECT_EQ(pair.stored_, Body(64));
}

// A body the device cannot keep fails the transfer whatever the faults say
// about completion: the client hears no signal, only the end of the connection.
class UploadNotKept : public testing::TestWithParam<DeviceFaults> {};

TEST_P(UploadNotKept, EndsWithoutTheCompletionSignal) {
    DevicePair pair;
    pair.storeKeeps_ = false;
    pair.Serve(GetParam());
    const auto challenge = pair.ReadUntilEnd(kChallengeSize);
    ASSERT_EQ(challenge.size(), kChallengeSize);
    pair.SendAnswerAndBody(challenge, "pw", Body(1000));
    EXPECT_TRUE(pair.ReadUntilEnd().empty());
    const UploadOutcome outcome = pair.Finish();
    EXPECT_EQ(outcome.end, UploadEnd::kNotStored) << outcome.detail;
    EXPECT_EQ(outcome.bodyBytes, 1000u);
    EXPECT_EQ(pair.stored_, Body(1000));
}

INSTANTIATE_TEST_SUITE_P(Cases, UploadNotKept,
                         testing::Values(DeviceFaults{}, DeviceFaults{.noCompletion = true},
                                         DeviceFaults{.endBodyEarly = 1'000'000}),
                         [](const testing::TestParamInfo<DeviceFaults>& param) {
                             return std::string(param.param.noCompletion        ? "NoCompletion"
                                                : param.param.endBodyEarly != 0 ? "EndBodyEarly"
                                                                                : "Healthy");
                         });

// How the body faults end a body the client sends, all or in part.
struct BodyCase {
    const char* name;
    DeviceFaults faults;
    std::size_t bodyBytes;
    std::size_t sentBytes;  // the client holds back the rest, reading the device's answer
    std::size_t storedBytes;
    UploadEnd end;
    std::chrono::milliseconds atLeast{0};
};

void PrintTo(const BodyCase& c, std::ostream* out) {
    *out << c.name << " (" << c.sentBytes << " of " << c.bodyBytes << " bytes sent)";
}

class UploadBodyFaults : public testing::TestWithParam<BodyCase> {};

TEST_P(UploadBodyFaults, StoreWhatTheyTookAndSignal) {
    const BodyCase& c = GetParam();
    DevicePair pair;
    const auto start = std::chrono::steady_clock::now();
    pair.Serve(c.faults);
    const auto challenge = pair.ReadUntilEnd(kChallengeSize);
    ASSERT_EQ(challenge.size(), kChallengeSize);
    pair.SendAnswerAndPrefix(challenge, Body(c.bodyBytes), c.sentBytes);
    const auto signal = pair.ReadUntilEnd();
    EXPECT_EQ(std::string(signal.begin(), signal.end()), kCompletionSignal);
    const UploadOutcome outcome = pair.Finish();
    EXPECT_GE(std::chrono::steady_clock::now() - start, c.atLeast);
    EXPECT_EQ(outcome.end, c.end) << outcome.detail;
    EXPECT_EQ(outcome.bodyBytes, c.storedBytes);
    const auto body = Body(c.bodyBytes);
    EXPECT_EQ(pair.stored_, std::vector<std::uint8_t>(body.begin(), body.begin() + c.storedBytes));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UploadBodyFaults,
    testing::Values(
        BodyCase{"Healthy", {}, 200'000, 200'000, 200'000, UploadEnd::kCompleted},
        // The cut is exact even with more of the body at hand, and the
        // client hears of completion while bytes of its body are unsent.
        BodyCase{"EndBodyEarly", {.endBodyEarly = 4096}, 10'000, 6'000, 4096, UploadEnd::kFaulted},
        BodyCase{"EndBodyEarlyPastTheBody",
                 {.endBodyEarly = 1'000'000},
                 1000,
                 1000,
                 1000,
                 UploadEnd::kCompleted},
        // Longer than the device's idle rule, which the pause must not trip.
        BodyCase{"PauseBody",
                 {.pauseBodyMs = 2 * kBodyIdleMs},
                 200'000,
                 200'000,
                 200'000,
                 UploadEnd::kCompleted,
                 std::chrono::milliseconds(2 * kBodyIdleMs)}),
    [](const testing::TestParamInfo<BodyCase>& param) { return std::string(param.param.name); });

TEST(UploadReceiver, StopEndsThePauseOfPauseBody) {
    DevicePair pair;
    // What the device has yet to read, seen from a second descriptor of its socket.
    FileDescriptor deviceView(::fcntl(pair.device_.Get(), F_DUPFD_CLOEXEC, 0));
    ASSERT_TRUE(deviceView.IsValid());
    pair.Serve({.pauseBodyMs = 60000});
    const auto challenge = pair.ReadUntilEnd(kChallengeSize);
    ASSERT_EQ(challenge.size(), kChallengeSize);
    constexpr std::size_t kSent = kStallAfterBodyBytes + 6000;
    pair.SendAnswerAndPrefix(challenge, Body(kSent), kSent);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int unread = -1;
    while (std::chrono::steady_clock::now() < deadline) {
        ASSERT_EQ(::ioctl(deviceView.Get(), FIONREAD, &unread), 0);
        if (unread == 6000)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(unread, 6000) << "the device did not pause after 64 KiB";
    pair.stop_.store(true);
    const UploadOutcome outcome = pair.Finish();
    EXPECT_EQ(outcome.end, UploadEnd::kStopped);
    EXPECT_NE(outcome.detail.find("pause_body"), std::string::npos) << outcome.detail;
    EXPECT_FALSE(pair.stored_);
}

TEST(UploadReceiver, StopEndsEveryWait) {
    DevicePair pair;
    pair.Serve();
    ASSERT_EQ(pair.ReadUntilEnd(kChallengeSize).size(), kChallengeSize);
    // The device now waits up to 10 s for the answer.
    pair.stop_.store(true);
    EXPECT_EQ(pair.Finish().end, UploadEnd::kStopped);
}

}  // namespace
}  // namespace quorvel

/*
 * Serves one firmware upload connection as a simulated device would. It sends a random challenge
 * and checks the client's digest, computed from the challenge's first half, the secret and the
 * password. It then reads the body, deciphered by a keystream set up from the second half, until
 * the client is silent for the session's idle time, stores it and sends the completion signal.
 * Every wait goes through WaitFor, which polls in short slices so the session's stop flag ends a
 * connection promptly. The device's faults bend this path at fixed points, and each exit becomes
 * an UploadOutcome with an end kind and a detail line.
 */
#include "simulator/upload_receiver.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <span>

#include "firmware/firmware_image.h"
#include "firmware/upload_keystream.h"
#include "protocol/datagram.h"
#include "simulator/tcp_listener.h"

namespace quorvel {
namespace {

using Time = std::chrono::steady_clock::time_point;
using std::chrono::milliseconds;

// Longest single poll, so that a stop is noticed promptly.
constexpr milliseconds kPollSlice{50};
// Sending the challenge or the completion signal into an empty socket never
// takes long; this only bounds a client that reads nothing.
constexpr milliseconds kSendLimit{5000};
// The client answers within 2 s of the challenge; a device waits longer.
constexpr milliseconds kAnswerLimit{10000};
// How long a fault holds an idle connection open at most.
constexpr milliseconds kHoldLimit{120000};
// Bounds one recv, so the body grows by at most this much per read.
constexpr std::size_t kReadChunk = 64 * 1024;
// Lengths the faults send instead of kChallengeSize; DrawChallenge always draws the long length,
// so every variant is a prefix of it.
constexpr std::size_t kShortChallengeBytes = 100;
constexpr std::size_t kLongChallengeBytes = 300;

Time Now() {
    return std::chrono::steady_clock::now();
}

enum class Wait { kReady, kTimedOut, kStopped, kFailed };

// Waits for events on fd until deadline; revents tells which came.
Wait WaitFor(int fd, short events, Time deadline, const std::atomic<bool>& stop,
             short* revents = nullptr) {
    for (;;) {
        if (stop.load())
            return Wait::kStopped;
        // Rounding up gives a 0.3 ms remainder a 1 ms poll instead of a 0 ms spin; 120 ms left
        // polls 50, 50, then 20. A poll that returns nothing or EINTR loops back to check stop and
        // the deadline again.
        const auto left = std::chrono::ceil<milliseconds>(deadline - Now());
        if (left.count() <= 0)
            return Wait::kTimedOut;
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::min(left, kPollSlice).count()));
        if (ready < 0 && errno != EINTR)
            return Wait::kFailed;
        if (ready > 0) {
            if (revents != nullptr)
                *revents = entry.revents;
            return Wait::kReady;
        }
    }
}

bool SendAll(int fd, std::span<const std::uint8_t> bytes, const std::atomic<bool>& stop) {
    // One deadline covers the whole send, not each chunk. MSG_NOSIGNAL turns a closed peer into an
    // error return instead of SIGPIPE.
    const Time deadline = Now() + kSendLimit;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        if (WaitFor(fd, POLLOUT, deadline, stop) != Wait::kReady)
            return false;
        const ssize_t got = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        if (got <= 0)
            return false;
        sent += static_cast<std::size_t>(got);
    }
    return true;
}

// Reads exactly bytes.size() bytes before deadline.
Wait ReadExact(int fd, std::span<std::uint8_t> bytes, Time deadline,
               const std::atomic<bool>& stop) {
    std::size_t received = 0;
    while (received < bytes.size()) {
        const Wait wait = WaitFor(fd, POLLIN, deadline, stop);
        if (wait != Wait::kReady)
            return wait;
        const ssize_t got = ::recv(fd, bytes.data() + received, bytes.size() - received, 0);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        // A zero-byte recv means the peer closed before enough arrived. Timeouts and stops pass
        // through as WaitFor reported them.
        if (got <= 0)
            return Wait::kFailed;
        received += static_cast<std::size_t>(got);
    }
    return Wait::kReady;
}

// Keeps a connection open, reading nothing (readAny false) or discarding what
// comes, until the client goes away, the hold limit or a stop.
UploadEnd Hold(int fd, bool readAny, const std::atomic<bool>& stop) {
    // The limit runs from entry, however much the client sends. With readAny false only POLLRDHUP
    // is asked, so a half-close, or an error or hangup that poll always reports, ends the hold;
    // sent bytes stay unread. With readAny true, data is drained and discarded until a recv of
    // zero or a hard error.
    const Time deadline = Now() + kHoldLimit;
    std::array<std::uint8_t, 4096> sink{};
    for (;;) {
        short revents = 0;
        const Wait wait =
            WaitFor(fd, readAny ? POLLIN | POLLRDHUP : POLLRDHUP, deadline, stop, &revents);
        if (wait == Wait::kStopped)
            return UploadEnd::kStopped;
        if (wait != Wait::kReady)
            return UploadEnd::kAborted;
        if (!readAny || (revents & (POLLERR | POLLHUP)) != 0)
            return UploadEnd::kAborted;
        const ssize_t got = ::recv(fd, sink.data(), sink.size(), 0);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return UploadEnd::kAborted;
    }
}

// Reads nothing for length, unless the client goes away meanwhile: then the
// reading that follows finds out how. kStopped on a stop.
Wait Pause(int fd, milliseconds length, const std::atomic<bool>& stop) {
    // Only POLLRDHUP is watched, so arriving body data does not end the pause; a timeout, a hangup
    // or a poll failure all return kReady, leaving the next read to find out the state.
    const Wait wait = WaitFor(fd, POLLRDHUP, Now() + length, stop);
    return wait == Wait::kStopped ? wait : Wait::kReady;
}

std::array<std::uint8_t, kLongChallengeBytes> DrawChallenge() {
    std::array<std::uint8_t, kLongChallengeBytes> challenge{};
    // When RAND_bytes fails, nonces fill the array piece by piece, the last one clipped: were the
    // nonce size 16, 300 bytes would take 19 nonces, the last giving 12.
    if (RAND_bytes(challenge.data(), static_cast<int>(challenge.size())) != 1) {
        for (std::size_t part = 0; part < challenge.size(); part += kNonceSize) {
            const Nonce nonce = MakeNonce();
            std::copy_n(nonce.begin(), std::min(kNonceSize, challenge.size() - part),
                        challenge.begin() + static_cast<long>(part));
        }
    }
    return challenge;
}

// Only end and detail are set, so callers pass an outcome already holding answerAccepted and
// bodyBytes.
UploadOutcome Ended(UploadEnd end, std::string detail, UploadOutcome outcome = {}) {
    outcome.end = end;
    outcome.detail = std::move(detail);
    return outcome;
}

}  // namespace

UploadOutcome ServeUpload(FileDescriptor connection, const UploadSession& session,
                          const std::function<bool(std::vector<std::uint8_t>&& body)>& store) {
    const int fd = connection.Get();
    const DeviceFaults& faults = session.faults;
    // The reset comes before any byte is sent.
    if (faults.refuseUpload) {
        ResetConnection(connection);
        return Ended(UploadEnd::kFaulted, "connection reset at once (refuse_upload)");
    }

    const auto challenge = DrawChallenge();
    std::size_t challengeBytes = kChallengeSize;
    if (faults.shortChallenge)
        challengeBytes = kShortChallengeBytes;
    else if (faults.longChallenge)
        challengeBytes = kLongChallengeBytes;
    // A failure counts as stopped when the stop flag is set, otherwise as aborted.
    if (!SendAll(fd, std::span(challenge).first(challengeBytes), session.stop))
        return Ended(session.stop ? UploadEnd::kStopped : UploadEnd::kAborted,
                     "the challenge could not be sent");
    // This fault ends right after its 100 bytes, before any answer is read.
    if (faults.shortChallenge)
        return Ended(UploadEnd::kFaulted, "closed after 100 bytes of challenge (short_challenge)");

    std::array<std::uint8_t, kAnswerSize> answer{};
    const Wait got = ReadExact(fd, answer, Now() + kAnswerLimit, session.stop);
    if (got == Wait::kStopped)
        return Ended(UploadEnd::kStopped, "stopped while awaiting the answer");
    if (got != Wait::kReady)
        return Ended(UploadEnd::kAborted, "no answer to the challenge");
    // A fixed-extent view lets first<> and subspan<> be checked when compiling: the proof covers
    // the first kChallengeHalf bytes and the keystream the next kChallengeHalf, whatever length
    // was sent.
    const std::span<const std::uint8_t, kLongChallengeBytes> drawn(challenge);
    const Md5Digest expected =
        UploadAnswer(drawn.first<kChallengeHalf>(), session.secret, session.password);
    // CRYPTO_memcmp takes the same time wherever the bytes differ.
    if (CRYPTO_memcmp(expected.data(), answer.data(), answer.size()) != 0) {
        if (session.answerRefused)
            session.answerRefused();
        // Unread body bytes would make the close a reset anyway; make it one always.
        ResetConnection(connection);
        return Ended(UploadEnd::kAnswerRefused, "wrong password proof: connection reset");
    }

    UploadOutcome outcome;
    outcome.answerAccepted = true;
    if (session.answerAccepted)
        session.answerAccepted();
    UploadKeystream keystream(drawn.subspan<kChallengeHalf, kChallengeHalf>(), session.secret);
    std::vector<std::uint8_t> body;
    Time lastByte = Now();
    // A byte count; reads are capped below so the body stops exactly at it.
    const std::size_t cutAt = faults.endBodyEarly;  // 0: no cut
    bool cut = false;
    bool paused = false;
    // The fault checks run before each wait, on the bytes read so far. The body normally ends when
    // no byte arrives within idleMs of the last one.
    for (;;) {
        if (faults.dropMidBody && body.size() >= kDropAfterBodyBytes)
            break;
        if (cutAt != 0 && body.size() >= cutAt) {
            cut = true;
            break;
        }
        if (faults.stallBody && body.size() >= kStallAfterBodyBytes) {
            outcome.bodyBytes = body.size();
            const UploadEnd end = Hold(fd, false, session.stop);
            return Ended(end == UploadEnd::kStopped ? end : UploadEnd::kFaulted,
                         "stopped reading the body (stall_body)", outcome);
        }
        // The pause happens once, when the body first reaches kStallAfterBodyBytes.
        if (faults.pauseBodyMs != 0 && !paused && body.size() >= kStallAfterBodyBytes) {
            paused = true;
            outcome.bodyBytes = body.size();
            if (Pause(fd, milliseconds(faults.pauseBodyMs), session.stop) == Wait::kStopped)
                return Ended(UploadEnd::kStopped, "stopped while pausing the body (pause_body)",
                             outcome);
            // The device's own pause does not end the body: the client's clock starts anew.
            lastByte = Now();
        }
        // The deadline moves with each read: with idleMs 2000 and the last byte at 5 s, silence
        // until 7 s ends the body.
        const Wait wait =
            WaitFor(fd, POLLIN, lastByte + milliseconds(session.idleMs), session.stop);
        if (wait == Wait::kStopped)
            return Ended(UploadEnd::kStopped, "stopped during the body", outcome);
        if (wait == Wait::kTimedOut)
            break;  // the pause that ends the body
        if (wait == Wait::kFailed)
            return Ended(UploadEnd::kAborted, "waiting for the body failed", outcome);

        // Reads stop exactly where a fault strikes.
        std::size_t want = kReadChunk;
        // With endBodyEarly 100000 and 98304 bytes read, want becomes 1696 instead of 65536, so
        // the body lands on 100000 exactly.
        if (faults.stallBody || (faults.pauseBodyMs != 0 && !paused))
            want = std::min(want, kStallAfterBodyBytes - body.size());
        if (cutAt != 0)
            want = std::min(want, cutAt - body.size());
        const std::size_t before = body.size();
        // Growing first lets recv write in place; shrinking afterwards keeps only what arrived, or
        // nothing when it failed.
        body.resize(before + want);
        const ssize_t n = ::recv(fd, body.data() + before, want, 0);
        body.resize(before + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        if (n <= 0) {
            outcome.bodyBytes = body.size();
            return Ended(UploadEnd::kAborted,
                         n == 0 ? "the client closed before the pause that ends the body"
                                : "the connection failed during the body",
                         outcome);
        }
        // Only the new bytes are deciphered, in order, so the keystream's position keeps pace with
        // the body length.
        keystream.Apply(std::span(body).subspan(before));
        lastByte = Now();
        // The size is checked after each read, so the body can exceed the limit by at most one
        // chunk before the reset.
        if (body.size() > kMaxFirmwareBodySize) {
            ResetConnection(connection);
            return Ended(UploadEnd::kAborted, "body longer than a device takes", outcome);
        }
    }
    outcome.bodyBytes = body.size();

    // Reached at kDropAfterBodyBytes, or sooner when the client fell silent; either way nothing is
    // stored.
    if (faults.dropMidBody) {
        ResetConnection(connection);
        return Ended(UploadEnd::kFaulted, "connection reset during the body (drop_mid_body)",
                     outcome);
    }
    // store takes the body; false means the device could not keep it.
    if (!store(std::move(body))) {
        // A device that cannot keep the image ends the transfer without the signal.
        ResetConnection(connection);
        return Ended(UploadEnd::kNotStored, "the body could not be kept: connection reset",
                     outcome);
    }
    if (faults.noCompletion) {
        // The body is kept; the connection drains whatever the client sends until it leaves, and
        // counts as completed unless stopped.
        const UploadEnd end = Hold(fd, true, session.stop);
        return Ended(end == UploadEnd::kStopped ? end : UploadEnd::kCompleted,
                     "body stored, completion never signalled (no_completion)", outcome);
    }
    const auto* signal = reinterpret_cast<const std::uint8_t*>(kCompletionSignal.data());
    // A failed signal still counts as completed, since the body is already stored.
    if (!SendAll(fd, {signal, kCompletionSignal.size()}, session.stop))
        return Ended(UploadEnd::kCompleted, "body stored; the completion signal failed", outcome);
    if (cut) {
        // Closed with the rest unread, as a device that simply closes: its
        // system resets the connection rather than ending it in order.
        return Ended(UploadEnd::kFaulted,
                     "body ended early, stored and completion signalled; the rest was never "
                     "read (end_body_early)",
                     outcome);
    }
    ::shutdown(fd, SHUT_WR);
    // The write side was shut down just above, so the client reads the signal followed by end of
    // stream.
    return Ended(UploadEnd::kCompleted, "body stored, completion signalled", outcome);
}

const char* UploadEndName(UploadEnd end) {
    switch (end) {
        case UploadEnd::kCompleted:
            return "completed";
        case UploadEnd::kAnswerRefused:
            return "answer refused";
        case UploadEnd::kFaulted:
            return "ended by a fault";
        case UploadEnd::kAborted:
            return "aborted";
        case UploadEnd::kNotStored:
            return "not stored";
        case UploadEnd::kStopped:
            return "stopped";
    }
    // Reached only for a value outside the enumerators.
    return "unknown";
}

}  // namespace quorvel

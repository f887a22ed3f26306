#include "firmware/firmware_upload.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "base/file_descriptor.h"
#include "firmware/upload_keystream.h"
#include "protocol/ipv4.h"

namespace quorvel {
namespace {

// Real time per poll while a window waits for the callback to repaint it.
constexpr int kReportingSliceMs = 5;
// Real time per poll elsewhere. Bounded so that a limit is noticed promptly
// whatever pace the clock keeps.
constexpr int kQuietSliceMs = 20;

int SliceFor(Clock& clock, std::uint32_t deadline, int sliceMs) {
    const std::uint32_t left = TimeLeft(clock.NowMs(), deadline);
    return static_cast<int>(
        std::clamp<std::uint32_t>(left, 1, static_cast<std::uint32_t>(sliceMs)));
}

// One poll of one socket: the events seen, 0 on time-out or interruption, -1
// when poll itself failed.
int PollOnce(int fd, short events, int timeoutMs) {
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, timeoutMs);
    if (ready < 0)
        return errno == EINTR ? 0 : -1;
    return ready == 0 ? 0 : entry.revents;
}

int PendingError(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    return error;
}

// Bytes sent that the peer has not acknowledged yet; unknown counts as some.
int UnacknowledgedBytes(int fd) {
    int bytes = 0;
    if (::ioctl(fd, SIOCOUTQ, &bytes) != 0)
        return 1;
    return bytes;
}

// Reads of 4 KiB that one drain makes at most: more than a receive queue holds.
constexpr std::size_t kMostDrainReads = 1024;

bool WouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

class FirmwareSender {
public:
    FirmwareSender(const ProtocolSecret& secret, const ProgressCallback& progress,
                   const std::stop_token& stop, Clock& clock, UploadReceipt& receipt)
        : secret_(secret), progress_(progress), stop_(stop), clock_(clock), receipt_(receipt) {}

    DevResult Run(const Ipv4Bytes& address, std::uint16_t port, std::span<const std::uint8_t> body,
                  std::string_view password, std::size_t maxSendBytes) {
        // Had before connecting, so that a want of memory leaves the device alone.
        const std::size_t blockBytes =
            std::min(std::max<std::size_t>(maxSendBytes, 1), body.size());
        std::unique_ptr<std::uint8_t[]> block;
        if (blockBytes > 0) {
            block.reset(new (std::nothrow) std::uint8_t[blockBytes]);
            if (!block)
                return DEV_BAD_FILE;
        }
        if (!Connect(address, port))
            return Abort(DEV_CONNECT_ERROR);
        std::array<std::uint8_t, kChallengeSize> challenge{};
        // Bytes beyond the challenge are read and set aside, here and once the
        // answer is out; from the first body byte on, whatever the device
        // sends is its completion signal.
        if (!ReceiveChallenge(challenge) || !SetAside() || !SendAnswer(challenge, password) ||
            !SetAside())
            return Abort(DEV_TRANSFER_ERROR);
        const std::span<const std::uint8_t, kChallengeSize> whole(challenge);
        UploadKeystream keystream(whole.last<kChallengeHalf>(), secret_);
        if (!body.empty() && !SendBody(keystream, body, {block.get(), blockBytes}))
            return Abort(DEV_TRANSFER_ERROR);
        receipt_.stage = UploadStage::kBodySent;
        const Completion completion = AwaitCompletion();
        if (completion == Completion::kFailed)
            return Abort(DEV_TRANSFER_ERROR);
        // What the device sends is read, so that the close is in order and not
        // a reset.
        const bool sound = completion == Completion::kSignalled ? AwaitDeviceClose() : SetAside();
        if (!sound)
            return Abort(DEV_TRANSFER_ERROR);
        receipt_.confirmed = completion == Completion::kSignalled;
        fd_.Reset();
        Report(100);
        return DEV_OK;
    }

private:
    void Report(int percent) const {
        if (progress_)
            progress_(percent);
    }

    // Every wait looks here once per slice; a stop then ends the stage as a failure.
    bool StopRequested() {
        stopped_ = stopped_ || stop_.stop_requested();
        return stopped_;
    }

    // Every failure ends the exchange at once: a reset tells the device, and
    // leaves no unsent data lingering in this host. A stop overrides the
    // failure the stage it cut short would report.
    DevResult Abort(DevResult failure) {
        if (fd_.IsValid()) {
            const linger abortive{1, 0};
            ::setsockopt(fd_.Get(), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
            fd_.Reset();
        }
        return stopped_ ? DEV_STOPPED : failure;
    }

    bool Connect(const Ipv4Bytes& address, std::uint16_t port) {
        if (StopRequested())
            return false;
        fd_ = FileDescriptor(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!fd_.IsValid())
            return false;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        std::memcpy(&to.sin_addr, address.data(), address.size());
        receipt_.stage = UploadStage::kBeforeBody;
        if (::connect(fd_.Get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 &&
            errno != EINPROGRESS && errno != EINTR)
            return false;  // no route, no address: nothing to wait for

        const std::uint32_t deadline = clock_.NowMs() + kUploadConnectMs;
        while (!TimeReached(clock_.NowMs(), deadline) && !StopRequested()) {
            const int events =
                PollOnce(fd_.Get(), POLLOUT, SliceFor(clock_, deadline, kReportingSliceMs));
            if (events < 0)
                return false;
            if (events != 0) {
                // A failed attempt also shows as writable here: its error decides.
                if (PendingError(fd_.Get()) != 0 || (events & POLLOUT) == 0)
                    return false;
                sockaddr_in peer{};
                socklen_t peerLength = sizeof peer;
                return ::getpeername(fd_.Get(), reinterpret_cast<sockaddr*>(&peer), &peerLength) ==
                       0;
            }
            Report(0);
        }
        return false;
    }

    bool ReceiveChallenge(std::span<std::uint8_t, kChallengeSize> challenge) {
        const std::uint32_t deadline = clock_.NowMs() + kUploadChallengeMs;
        std::size_t received = 0;
        while (received < challenge.size()) {
            if (TimeReached(clock_.NowMs(), deadline) || StopRequested())
                return false;
            const int events =
                PollOnce(fd_.Get(), POLLIN, SliceFor(clock_, deadline, kQuietSliceMs));
            if (events < 0)
                return false;
            if (events == 0)
                continue;
            // Only what is missing is taken here; the surplus is set aside next.
            const ssize_t got =
                ::recv(fd_.Get(), challenge.data() + received, challenge.size() - received, 0);
            if (got < 0 && WouldBlock(errno))
                continue;
            // A closed connection can bring no more of the challenge.
            if (got <= 0)
                return false;
            received += static_cast<std::size_t>(got);
        }
        return true;
    }

    enum class Drained { kOpen, kClosed, kFailed };

    // Reads whatever the device has sent, without waiting: at most one
    // receive queue's worth. Tells whether the device has closed its side or
    // the connection has failed (a reset).
    Drained Drain() {
        std::array<std::uint8_t, 4096> sink{};
        for (std::size_t reads = 0; reads < kMostDrainReads; ++reads) {
            const ssize_t got = ::recv(fd_.Get(), sink.data(), sink.size(), MSG_DONTWAIT);
            if (got == 0)
                return Drained::kClosed;
            if (got < 0)
                return WouldBlock(errno) ? Drained::kOpen : Drained::kFailed;
        }
        return Drained::kOpen;
    }

    // Drain for the stages that go on: a close is left for the next wait to see.
    bool SetAside() { return Drain() != Drained::kFailed; }

    bool SendAnswer(std::span<const std::uint8_t, kChallengeSize> challenge,
                    std::string_view password) {
        const Md5Digest answer = UploadAnswer(challenge.first<kChallengeHalf>(), secret_, password);
        if (!AwaitWritable(clock_.NowMs() + kUploadAnswerMs))
            return false;
        const ssize_t sent = ::send(fd_.Get(), answer.data(), answer.size(), MSG_NOSIGNAL);
        return sent == static_cast<ssize_t>(answer.size());
    }

    bool AwaitWritable(std::uint32_t deadline) {
        while (!TimeReached(clock_.NowMs(), deadline) && !StopRequested()) {
            const int events =
                PollOnce(fd_.Get(), POLLOUT, SliceFor(clock_, deadline, kQuietSliceMs));
            if (events < 0)
                return false;
            if ((events & POLLOUT) != 0)
                return true;
            if (events != 0)
                return false;  // error or hang-up only
        }
        return false;
    }

    // Scrambles the body one block at a time into block and sends it from there.
    bool SendBody(UploadKeystream& keystream, std::span<const std::uint8_t> body,
                  std::span<std::uint8_t> block) {
        const std::size_t total = body.size();
        const auto length = static_cast<std::int32_t>(total);
        std::uint32_t stallDeadline = clock_.NowMs() + kUploadStallMs;
        for (std::size_t offset = 0; offset < total;) {
            const std::size_t n = std::min(block.size(), total - offset);
            keystream.Apply(body.subspan(offset, n), block.first(n));
            for (std::size_t sent = 0; sent < n;) {
                if (TimeReached(clock_.NowMs(), stallDeadline) || StopRequested())
                    return false;
                const int events = PollOnce(fd_.Get(), POLLOUT | POLLIN | POLLRDHUP,
                                            SliceFor(clock_, stallDeadline, kQuietSliceMs));
                if (events < 0)
                    return false;
                if (events == 0)
                    continue;
                // The device speaking or closing while body bytes are still to
                // come has ended the body short of its end.
                if ((events & (POLLIN | POLLRDHUP)) != 0)
                    return false;
                // An error or hang-up is left to send to report.
                const ssize_t got = ::send(fd_.Get(), block.data() + sent, n - sent, MSG_NOSIGNAL);
                if (got < 0 && WouldBlock(errno))
                    continue;
                if (got < 0)
                    return false;
                sent += static_cast<std::size_t>(got);
                if (got > 0) {
                    stallDeadline = clock_.NowMs() + kUploadStallMs;
                    // Taken by the system, not yet by the device.
                    receipt_.bodyBytesSent = static_cast<std::int64_t>(offset + sent);
                    receipt_.stage = UploadStage::kMidBody;
                }
                Report(UploadProgressPercent(static_cast<std::int64_t>(offset + sent), length));
            }
            offset += n;
        }
        return true;
    }

    enum class Completion { kSignalled, kSilent, kFailed };

    // The device shows it has the image by sending or by closing. That sign
    // counts only once every body byte has been acknowledged: a device whose
    // idle rule ended the body during a pause on the network signals with
    // the rest still in flight, and holds a shorter image. A reset is no sign
    // at all: the device refused the password or failed. A device that stays
    // silent may have the image only if it took every byte; it cannot be
    // said to have kept it.
    Completion AwaitCompletion() {
        const std::uint32_t deadline = clock_.NowMs() + kUploadCompletionMs;
        for (;;) {
            Report(99);
            if (StopRequested())
                return Completion::kFailed;
            if (TimeReached(clock_.NowMs(), deadline))
                return UnacknowledgedBytes(fd_.Get()) == 0 ? Completion::kSilent
                                                           : Completion::kFailed;
            const int events = PollOnce(fd_.Get(), POLLIN | POLLRDHUP,
                                        SliceFor(clock_, deadline, kReportingSliceMs));
            if (events < 0)
                ::poll(nullptr, 0, kReportingSliceMs);  // a failed poll only repeats
            if (events <= 0)
                continue;
            // The acknowledgement of the last bytes travels with the signal or
            // before it, so the count is up to date once the signal is seen.
            if ((events & POLLERR) != 0 || PendingError(fd_.Get()) != 0 ||
                UnacknowledgedBytes(fd_.Get()) != 0)
                return Completion::kFailed;
            return Completion::kSignalled;
        }
    }

    // After its signal a device closes the connection. A reset then says that
    // it closed with body bytes unread, which its system had acknowledged
    // for it: it does not hold them. A device that keeps the connection open
    // is waited for a short while only.
    bool AwaitDeviceClose() {
        const std::uint32_t deadline = clock_.NowMs() + kUploadCloseWaitMs;
        for (;;) {
            const Drained drained = Drain();
            if (drained != Drained::kOpen)
                return drained == Drained::kClosed;
            if (TimeReached(clock_.NowMs(), deadline) || StopRequested())
                return true;
            if (PollOnce(fd_.Get(), POLLIN | POLLRDHUP, SliceFor(clock_, deadline, kQuietSliceMs)) <
                0)
                return true;
        }
    }

    const ProtocolSecret& secret_;
    const ProgressCallback& progress_;
    const std::stop_token& stop_;
    Clock& clock_;
    UploadReceipt& receipt_;
    FileDescriptor fd_;
    bool stopped_ = false;
};

}  // namespace

int UploadProgressPercent(std::int64_t sent, std::int32_t length) {
    if (length <= 0)
        return 99;
    return static_cast<int>(std::min<std::int64_t>(sent * 100 / length, 99));
}

DevResult SendFirmware(std::string_view ipText, std::uint16_t port,
                       std::span<const std::uint8_t> body, std::string_view password,
                       const ProtocolSecret& secret, const ProgressCallback& progress,
                       const std::stop_token& stop, Clock& clock, std::size_t maxSendBytes,
                       UploadReceipt* receipt) {
    UploadReceipt ignored;
    UploadReceipt& filled = receipt != nullptr ? *receipt : ignored;
    filled = {.bodyBytes = static_cast<std::int64_t>(body.size())};
    // Progress counts the body in a signed 32-bit length.
    if (body.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        return DEV_BAD_FILE;
    const auto address = ParseDottedAddress(ipText);
    if (!address || *address == kLimitedBroadcast)
        return DEV_CONNECT_ERROR;
    FirmwareSender sender(secret, progress, stop, clock, filled);
    return sender.Run(*address, port, body, password, maxSendBytes);
}

}  // namespace quorvel

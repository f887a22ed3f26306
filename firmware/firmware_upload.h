#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>
#include <string_view>

#include "protocol/clock.h"
#include "protocol/protocol_secret.h"
#include "protocol/result_code.h"

namespace quorvel {

// Upload progress, a percentage from 0 to 100. May be empty.
using ProgressCallback = std::function<void(int percent)>;

// Limits of the upload, in milliseconds.
inline constexpr std::uint32_t kUploadConnectMs = 30000;
inline constexpr std::uint32_t kUploadChallengeMs = 3000;
inline constexpr std::uint32_t kUploadAnswerMs = 2000;
inline constexpr std::uint32_t kUploadCompletionMs = 20000;
// How long a device that has signalled is given to close the connection.
inline constexpr std::uint32_t kUploadCloseWaitMs = 500;
// A device that keeps the connection but takes no body byte for this long has failed.
inline constexpr std::uint32_t kUploadStallMs = 30000;

// Body bytes scrambled and handed to one send call, and the size of the
// buffer an upload scrambles them in. The stream on the wire does not depend
// on it; only how often progress is reported does.
inline constexpr std::size_t kUploadSendBytes = 64 * 1024;

// How far an upload got before it ended, whatever its result.
enum class UploadStage {
    kNotContacted,  // no connection was attempted
    kBeforeBody,    // connecting, the challenge or the answer: no body byte handed over
    kMidBody,       // some body bytes handed over, not all
    kBodySent,      // every body byte handed over: then it waited for the device
};

// What an upload could tell of the device's side.
struct UploadReceipt {
    // The device signalled that it had the image (sent something, or closed in
    // order) after acknowledging every body byte. False when it stayed silent
    // for the completion limit with every byte acknowledged: its system took
    // the whole body, but the device never said that it kept it. Only a
    // DEV_OK sets it.
    bool confirmed = false;
    UploadStage stage = UploadStage::kNotContacted;
    // Body bytes handed to the connection: those a send call took. They are
    // not bytes the device stored: some may have been still in this host's
    // or the device's buffers when the upload ended, and a device that
    // keeps what it got of a stopped upload holds at most this many.
    std::int64_t bodyBytesSent = 0;
    // The whole body's length.
    std::int64_t bodyBytes = 0;
};

// The report after a send call: sent × 100 ÷ length, never 100 (that one
// only comes once the device has had its time to take the image).
int UploadProgressPercent(std::int64_t sent, std::int32_t length);

// Uploads a plain firmware body to the device at ipText over TCP: takes the
// device's 256-byte challenge, answers it with the password proof, streams
// the body under the keystream and waits up to 20 s for the device to show
// it has taken the image.
//
// Bytes the device sends with or right after the challenge are read and set
// aside. From the first body byte on, anything the device sends or a close
// is its completion signal, and it counts only when every body byte has been
// acknowledged: a device that signals with bytes still in flight ended the
// body early (a pause on the network, a refused password) and does not hold
// the image. On success what the device sent is read before the close, so
// the close is orderly.
//
// The body is only read: each block is scrambled into a buffer of the
// upload's own, so one body can serve several uploads at once.
// receipt (when given) tells how far the upload got, whatever the result.
// Returns DEV_OK, with receipt telling whether the device confirmed it; DEV_BAD_FILE, with no
// connection made, when the body is longer than a signed 32-bit length or the block buffer cannot
// be had; DEV_CONNECT_ERROR when the address is no IPv4 address (or the broadcast address) or no
// connection comes about within 30 s; DEV_TRANSFER_ERROR for every failure once connected: a reset,
// a completion signal before every body byte was acknowledged, and a device that stayed silent with
// body bytes it never acknowledged; DEV_STOPPED within 100 ms of a stop request, at any stage.
// Never raises SIGPIPE.
//
// A stopped upload resets its connection: the wire carries no body length,
// so an orderly close would tell the device that a shorter body had ended.
//
// Uploads on several threads may share a clock that can be read from each
// of them (SteadyClock can).
//
// maxSendBytes bounds each send call and the block buffer (tests use 16 to
// see one report per block).
DevResult SendFirmware(std::string_view ipText, std::uint16_t port,
                       std::span<const std::uint8_t> body, std::string_view password,
                       const ProtocolSecret& secret, const ProgressCallback& progress,
                       const std::stop_token& stop = {}, Clock& clock = SteadyClock::Instance(),
                       std::size_t maxSendBytes = kUploadSendBytes,
                       UploadReceipt* receipt = nullptr);

}  // namespace quorvel

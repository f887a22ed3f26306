#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_descriptor.h"
#include "protocol/protocol_secret.h"
#include "simulator/device_faults.h"

namespace quorvel {

// The device's side of one firmware upload connection.
struct UploadSession {
    const ProtocolSecret& secret;
    std::string_view password;
    DeviceFaults faults;
    // The wire carries no length: the body has ended once nothing came for this long.
    std::uint32_t idleMs = 300;
    // Set when the simulator stops; every wait notices it within a poll slice.
    const std::atomic<bool>& stop;
    // Called once the answer has proved the password, before the body; may be empty.
    std::function<void()> answerAccepted{};
    // Called once the answer has failed, before the connection is reset, so
    // that the count is there when the client sees the reset; may be empty.
    std::function<void()> answerRefused{};
};

enum class UploadEnd {
    kCompleted,      // body taken, completion signalled (or held back by the fault)
    kAnswerRefused,  // wrong password proof: connection reset
    kFaulted,        // a fault switch ended it on purpose
    kAborted,        // the client went away, stalled or broke the exchange
    kNotStored,      // the body could not be kept: connection reset, no completion signal
    kStopped,        // the simulator stopped meanwhile
};

struct UploadOutcome {
    UploadEnd end = UploadEnd::kAborted;
    bool answerAccepted = false;
    std::size_t bodyBytes = 0;  // plain body bytes received
    std::string detail;         // for the log
};

// Body bytes after which the drop_mid_body, stall_body and pause_body faults strike.
inline constexpr std::size_t kDropAfterBodyBytes = 16 * 1024;
inline constexpr std::size_t kStallAfterBodyBytes = 64 * 1024;
// The completion signal: a few bytes, then an orderly close.
inline constexpr std::string_view kCompletionSignal = "DONE";

// Serves one accepted connection to its end: sends a fresh challenge, checks
// the answer against the password, descrambles the body as it arrives and,
// once the client pauses, hands the plain body to store before signalling
// completion. A store that returns false (the body could not be kept) fails
// the transfer: the connection is reset and completion never signalled.
// Blocks the calling thread; every wait has a deadline.
UploadOutcome ServeUpload(FileDescriptor connection, const UploadSession& session,
                          const std::function<bool(std::vector<std::uint8_t>&& body)>& store);

const char* UploadEndName(UploadEnd end);

}  // namespace quorvel

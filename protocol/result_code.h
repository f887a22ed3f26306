#pragma once

namespace quorvel {

// Outcome of every protocol and firmware operation. The values are those the
// interface has always mapped to its messages, so they must not change.
enum DevResult : int {
    DEV_OK = 1,
    DEV_NO_ANSWER = 0,
    DEV_DENIED = -1,
    DEV_NO_FILE = -2,
    DEV_BAD_FILE = -3,
    DEV_CONNECT_ERROR = -4,
    DEV_TRANSFER_ERROR = -5,
    // The local UDP socket could not be opened: nothing was sent.
    DEV_SOCKET_ERROR = -6,
    // The caller asked the operation to stop before it ended.
    DEV_STOPPED = -7,
};

const char* DevResultName(DevResult result);

}  // namespace quorvel

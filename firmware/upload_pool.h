#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/firmware_upload.h"
#include "protocol/clock.h"
#include "protocol/protocol_secret.h"
#include "protocol/result_code.h"

namespace quorvel {

// One device of an upload to many: its address and the password to prove.
struct UploadTarget {
    std::string ip;
    std::string_view password;  // must outlive the upload
};

// What the workers tell as the uploads go. Each is called on the worker
// thread running the upload, so calls for different targets may come at the
// same time: the receiver serialises them itself. Any may be empty.
struct UploadEvents {
    // The worker takes up target index; its progress follows.
    std::function<void(std::size_t index)> started;
    // As SendFirmware reports it, 0 to 100.
    std::function<void(std::size_t index, int percent)> progress;
    // The target's upload has ended with result; receipt tells how far it
    // got (a target not begun was not contacted) and whether a DEV_OK was
    // confirmed by the device.
    std::function<void(std::size_t index, DevResult result, const UploadReceipt& receipt)> finished;
};

// Uploads body to every target with SendFirmware at port, with secret, at
// most parallel (0 counts as 1) at once: the calling thread works as one of
// them and up to parallel - 1 threads join it (fewer when the system will
// not give them; the others then do more). Each upload is independent, so a
// failure ends its own target only. The body, the secret and the clock are
// shared by every worker and only read: each upload scrambles its blocks in
// a buffer of its own, and clock must be safe to read from several threads
// at once (SteadyClock is).
//
// A stop request ends every running upload (each resets its connection)
// and the targets not yet begun end DEV_STOPPED without connecting. A
// request on hold only keeps the targets not yet begun from beginning (they
// end DEV_STOPPED without connecting) and lets the running uploads finish.
//
// Returns each target's result, in the order of targets.
std::vector<DevResult> UploadToEach(std::span<const UploadTarget> targets,
                                    std::span<const std::uint8_t> body, std::uint16_t port,
                                    const ProtocolSecret& secret, Clock& clock,
                                    std::size_t parallel, const UploadEvents& events = {},
                                    const std::stop_token& stop = {},
                                    const std::stop_token& hold = {});

}  // namespace quorvel

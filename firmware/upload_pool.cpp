#include "firmware/upload_pool.h"

#include "base/parallel_each.h"
#include "firmware/firmware_upload.h"

namespace quorvel {

std::vector<DevResult> UploadToEach(std::span<const UploadTarget> targets,
                                    std::span<const std::uint8_t> body, std::uint16_t port,
                                    const ProtocolSecret& secret, Clock& clock,
                                    std::size_t parallel, const UploadEvents& events,
                                    const std::stop_token& stop, const std::stop_token& hold) {
    // Each slot is written by the one worker that took its target, and read
    // only once every worker has been joined.
    std::vector<DevResult> results(targets.size(), DEV_STOPPED);
    ParallelEach(targets.size(), parallel, [&](std::size_t i) {
        // Once stopped or held, the rest end without a connection or a start.
        UploadReceipt receipt{.bodyBytes = static_cast<std::int64_t>(body.size())};
        if (!stop.stop_requested() && !hold.stop_requested()) {
            if (events.started)
                events.started(i);
            ProgressCallback progress;
            if (events.progress)
                progress = [&events, i](int percent) { events.progress(i, percent); };
            results[i] = SendFirmware(targets[i].ip, port, body, targets[i].password, secret,
                                      progress, stop, clock, kUploadSendBytes, &receipt);
        }
        if (events.finished)
            events.finished(i, results[i], receipt);
    });
    return results;
}

}  // namespace quorvel

#include "firmware/upload_pool.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

#include "firmware/firmware_upload.h"

namespace quorvel {

std::vector<DevResult> UploadToEach(std::span<const UploadTarget> targets,
                                    std::span<const std::uint8_t> body, std::uint16_t port,
                                    const ProtocolSecret& secret, Clock& clock,
                                    std::size_t parallel, const UploadEvents& events,
                                    const std::stop_token& stop) {
    // Each slot is written by the one worker that took its target, and read
    // only once every worker has been joined.
    std::vector<DevResult> results(targets.size(), DEV_STOPPED);
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < targets.size(); i = next++) {
            // Once stopped, the rest end without a connection or a start.
            UploadReceipt receipt;
            if (!stop.stop_requested()) {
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
        }
    };

    const std::size_t workers = std::min(std::max<std::size_t>(parallel, 1), targets.size());
    {
        std::vector<std::jthread> helpers;
        for (std::size_t k = 1; k < workers; ++k) {
            try {
                helpers.emplace_back(work);
            } catch (const std::exception&) {
                break;  // no thread to be had: the workers there are share the targets
            }
        }
        work();
    }  // joins the helpers
    return results;
}

}  // namespace quorvel

#include "frontend/fleet_job_board.h"

namespace quorvel {
namespace {

FleetJobBoard::State EndedState(const FleetDevice& device) {
    if (device.skipped)
        return FleetJobBoard::State::kSkipped;
    if (device.result == DEV_STOPPED)
        return FleetJobBoard::State::kStopped;
    return FleetDeviceDone(device) ? FleetJobBoard::State::kDone : FleetJobBoard::State::kFailed;
}

}  // namespace

FleetJobBoard::FleetJobBoard(std::span<const FleetDevice> devices, Clock& clock,
                             MessageOf messageOf)
    : devices_(devices), clock_(clock), messageOf_(std::move(messageOf)), rows_(devices.size()) {}

FleetEvents FleetJobBoard::Events() {
    return FleetEvents{
        .started =
            [this](std::size_t device) {
                const std::uint32_t now = clock_.NowMs();
                Post(device, [now](Row& row) {
                    row.state = State::kRunning;
                    row.began = true;
                    row.startedMs = now;
                });
            },
        .progress =
            [this](std::size_t device, int percent) {
                Post(device, [percent](Row& row) { row.percent = percent; });
            },
        .ended =
            [this](std::size_t device) {
                // The worker that ended the device wrote it: it may read it here.
                const FleetDevice& ended = devices_[device];
                std::string message = messageOf_(ended);
                const State state = EndedState(ended);
                const std::uint32_t now = clock_.NowMs();
                Post(device, [&](Row& row) {
                    if (row.state == State::kWaiting)
                        row.startedMs = now;
                    row.state = state;
                    row.endedMs = now;
                    if (state == State::kDone)
                        row.percent = 100;
                    row.message = std::move(message);
                });
            },
    };
}

std::vector<FleetJobBoard::Row> FleetJobBoard::Rows() const {
    const std::lock_guard lock(mutex_);
    return rows_;
}

std::uint64_t FleetJobBoard::Revision() const {
    const std::lock_guard lock(mutex_);
    return revision_;
}

void FleetJobBoard::Post(std::size_t device, const std::function<void(Row&)>& change) {
    const std::lock_guard lock(mutex_);
    if (device >= rows_.size())
        return;
    change(rows_[device]);
    ++revision_;
}

}  // namespace quorvel

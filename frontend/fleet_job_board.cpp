#include "frontend/fleet_job_board.h"

#include <algorithm>

#include "frontend/translation.h"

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
        .verifying = {},
    };
}

void FleetJobBoard::Restart(std::span<const std::size_t> devices) {
    const std::lock_guard lock(mutex_);
    for (const std::size_t device : devices) {
        if (device < rows_.size())
            rows_[device] = Row{};
    }
    ++revision_;
}

std::string FleetJobBoard::ProgressText(const std::vector<Row>& rows) {
    const auto in = [&](State state) {
        return std::to_string(std::ranges::count(rows, state, &Row::state));
    };
    const auto ended = std::ranges::count_if(rows, [](const Row& row) {
        return row.state != State::kWaiting && row.state != State::kRunning;
    });
    std::string text = Fill(Tr("OperatorMessages", "%1 of %2 ended"),
                            {std::to_string(ended), std::to_string(rows.size())});
    if (std::ranges::count(rows, State::kFailed, &Row::state) > 0)
        text += Fill(Tr("OperatorMessages", ", %1 failed"), {in(State::kFailed)});
    if (std::ranges::count(rows, State::kStopped, &Row::state) > 0)
        text += Fill(Tr("OperatorMessages", ", %1 stopped"), {in(State::kStopped)});
    return text;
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

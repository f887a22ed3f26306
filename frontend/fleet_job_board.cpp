#include "frontend/fleet_job_board.h"

#include <algorithm>

#include "frontend/translation.h"

namespace quorvel {
namespace {

FleetJobBoard::State EndedState(const FleetDevice& device) {
    if (device.skipped)
        return FleetJobBoard::State::kSkipped;
    if (device.leftOut)
        return FleetJobBoard::State::kLeftOut;
    if (FleetDeviceStopped(device))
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
                // Set before the run's workers start.
                const int wave = devices_[device].wave;
                Post(device, [now, wave](Row& row) {
                    row.state = State::kRunning;
                    row.began = true;
                    row.startedMs = now;
                    row.wave = wave;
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
                    // A verified device's row keeps the time its upload took.
                    if (row.state != State::kVerifying)
                        row.endedMs = now;
                    row.state = state;
                    if (state == State::kDone)
                        row.percent = 100;
                    row.message = std::move(message);
                    row.verify = ended.verify;
                    row.wave = ended.wave;
                });
            },
        .verifying =
            [this](std::size_t device) {
                const FleetDevice& taken = devices_[device];
                std::string message = messageOf_(taken);
                const std::uint32_t now = clock_.NowMs();
                Post(device, [&](Row& row) {
                    row.state = State::kVerifying;
                    row.percent = 100;
                    row.endedMs = now;
                    row.message = std::move(message);
                    row.verify = taken.verify;
                });
            },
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

std::string FleetJobBoard::ProgressText(const std::vector<Row>& rows, bool rollout) {
    const auto count = [&](auto&& which) {
        return static_cast<std::size_t>(std::ranges::count_if(rows, which));
    };
    const auto in = [&](State state) {
        return count([state](const Row& row) { return row.state == state; });
    };
    const std::size_t ended = count([](const Row& row) {
        return row.state != State::kWaiting && row.state != State::kRunning &&
               row.state != State::kVerifying;
    });
    std::string text = Fill(Tr("OperatorMessages", "%1 of %2 ended"),
                            {std::to_string(ended), std::to_string(rows.size())});
    if (rollout) {
        const auto failedBy = [&](FleetVerify verify) {
            return count([verify](const Row& row) {
                return row.state == State::kFailed && row.verify == verify;
            });
        };
        const std::size_t failed = in(State::kFailed);
        text += Fill(Tr("OperatorMessages", ": %1 verified, %2 skipped, %3 failed"),
                     {std::to_string(in(State::kDone)), std::to_string(in(State::kSkipped)),
                      std::to_string(failed)});
        const std::size_t other = failedBy(FleetVerify::kOtherVersion);
        const std::size_t notBack = failedBy(FleetVerify::kNotBack);
        if (other + notBack > 0)
            text += Fill(Tr("OperatorMessages",
                            " (%1 reported another version, %2 did not come back, %3 other)"),
                         {std::to_string(other), std::to_string(notBack),
                          std::to_string(failed - other - notBack)});
    } else if (in(State::kFailed) > 0) {
        text += Fill(Tr("OperatorMessages", ", %1 failed"), {std::to_string(in(State::kFailed))});
    }
    if (in(State::kStopped) > 0)
        text += Fill(Tr("OperatorMessages", ", %1 stopped"), {std::to_string(in(State::kStopped))});
    if (in(State::kLeftOut) > 0)
        text +=
            Fill(Tr("OperatorMessages", ", %1 left out"), {std::to_string(in(State::kLeftOut))});
    if (in(State::kVerifying) > 0)
        text += Fill(Tr("OperatorMessages", ", %1 awaited after taking the image"),
                     {std::to_string(in(State::kVerifying))});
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

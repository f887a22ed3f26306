#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "frontend/fleet_device.h"
#include "frontend/fleet_job.h"
#include "protocol/clock.h"

namespace quorvel {

// Where a job's workers post how each device goes and a front end's thread
// reads it, at once and as often as it likes: the window polls it to paint
// the rows of a job under way, without an event for every percent.
class FleetJobBoard {
public:
    // kVerifying: took the image, awaited until it reports the version
    // expected; kLeftOut: a rollout ended before the device's turn.
    enum class State {
        kWaiting,
        kRunning,
        kVerifying,
        kDone,
        kSkipped,
        kFailed,
        kStopped,
        kLeftOut
    };

    struct Row {
        State state = State::kWaiting;
        int percent = 0;
        bool began = false;           // the device was worked on, not only ended
        std::uint32_t startedMs = 0;  // clock readings, set once running or ended
        std::uint32_t endedMs = 0;
        std::string message;  // once ended: what came of the device
        FleetVerify verify = FleetVerify::kNone;
        int wave = 0;  // of a rollout in waves, from 1; 0: none
    };

    // The words a device's outcome is told in, read from it on the worker
    // that ended it.
    using MessageOf = std::function<std::string(const FleetDevice&)>;

    FleetJobBoard(std::span<const FleetDevice> devices, Clock& clock, MessageOf messageOf);

    // Events for the job that post here; the devices must be the ones given.
    FleetEvents Events();
    // The rows of the devices a new run takes up wait again; the others keep
    // what the last run said of them.
    void Restart(std::span<const std::size_t> devices);

    std::vector<Row> Rows() const;
    // Goes up with every post, so a reader can skip a board that has not changed.
    std::uint64_t Revision() const;

    // "12 of 60 ended, 2 failed, 3 stopped": how far a job on the rows is,
    // counting every device with an outcome, and the failed and stopped
    // ones among them when there are any. Of a rollout (verified or in
    // waves) as its summary counts: "12 of 60 ended: 9 verified, 0 skipped,
    // 2 failed (1 reports another version, 1 did not come back), 1 left
    // out", with those still awaited.
    static std::string ProgressText(const std::vector<Row>& rows, bool rollout = false);

private:
    void Post(std::size_t device, const std::function<void(Row&)>& change);

    std::span<const FleetDevice> devices_;
    Clock& clock_;
    MessageOf messageOf_;
    mutable std::mutex mutex_;
    std::vector<Row> rows_;
    std::uint64_t revision_ = 0;
};

}  // namespace quorvel

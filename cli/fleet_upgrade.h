#pragma once

#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "cli/command.h"
#include "frontend/fleet_job.h"
#include "frontend/fleet_search.h"
#include "protocol/protocol_client.h"

namespace quorvel {

struct GlobalOptions;

// An upgrade of many devices with one image, as `quorvel upgrade` takes it.
struct FleetUpgradeRequest {
    std::vector<std::string> devices;  // as typed; empty with all
    std::string imageFile;
    bool all = false;       // every device the broadcast search finds
    bool noSearch = false;  // devices are addresses, uploaded to unsearched
    bool json = false;
    int seconds = kSearchSeconds;
    int rounds = kMostSearchRounds;           // of the broadcast search past a full list
    std::optional<std::string> skipFirmware;  // the version to leave alone
    std::size_t parallel = 1;
    std::string passwordFile;  // empty: none; "-": standard input
    std::string passwordMap;   // empty: none; "-": standard input
    // Find, skip, check and have the passwords as the upgrade does, then
    // report what it would do to each device instead of uploading.
    bool dryRun = false;
    // Verification and waves; the version expected is also skipped.
    FleetRollout rollout;
    // An earlier JSON report whose devices not upgraded are the ones to
    // upgrade (in place of devices); empty: none.
    std::string retryReport;
};

// Checks the request, loads the image once, finds the devices once, has
// every password at hand, then uploads to all of them, request.parallel at
// a time, and reports each device and a summary (or the JSON report).
// Returns the exit status: 0 when every device was upgraded or skipped,
// kExitSomeFailed when any failed or was heard beyond a full list and not
// reached, kExitInterrupted once stopped, and the
// single device's statuses for what fails before any device is tried.
// A dry run sends nothing to any device (its searches aside): it ends
// where the uploads would start, with the same refusals and statuses, and
// names each device the upgrade would go to WOULD_UPGRADE.
int RunFleetUpgrade(const FleetUpgradeRequest& request, const GlobalOptions& global,
                    CommandStreams streams, const std::stop_token& stop);

}  // namespace quorvel

#pragma once

// A broadcast search that hears every device that answers, however many:
// the device list holds DeviceTable::kCapacity devices, so a larger fleet is
// searched in parts the list can hold.

#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "protocol/device_table.h"
#include "protocol/protocol_client.h"
#include "protocol/result_code.h"

namespace quorvel {

// How many searches a search in parts runs at most unless told otherwise:
// 64 lists of 1024 are as many devices as a table remembers turning away.
inline constexpr int kMostSearchRounds = 64;

struct SearchRounds {
    // Every device heard, each once, in the order first heard: the
    // entries of each round's list that answered it.
    std::vector<DeviceSnapshot> devices;
    // Devices that answered the last round but had no room in its list
    // (the rounds ran out, or a round found nobody new): never listed.
    std::vector<UnkeptDevice> unlisted;
    int rounds = 0;
    // How many devices a round's list held.
    int listCapacity = DeviceTable::kCapacity;
};

// Broadcast searches of seconds each: the first as SearchAllDevices; while
// more devices answered a round than its list held, the next round leaves
// out every device heard so far (SearchOtherDevices), so those not yet
// heard take the slots. Ends when a round's list was not full, a round
// heard nobody new, or mostRounds (at least 1) have run. notice gets what
// the operator should know while it goes on. DEV_OK; DEV_STOPPED with the
// devices heard until then; DEV_SOCKET_ERROR. The client's table holds the
// last round's list afterwards.
DevResult SearchInRounds(ProtocolClient& client, int seconds, int mostRounds, SearchRounds& found,
                         const std::function<void(const std::string&)>& notice = {},
                         const IdleCallback& idle = {}, const std::stop_token& stop = {});

}  // namespace quorvel

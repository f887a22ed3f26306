#include "frontend/fleet_search.h"

#include <algorithm>
#include <set>

#include "frontend/operator_messages.h"

namespace quorvel {

DevResult SearchInRounds(ProtocolClient& client, int seconds, int mostRounds, SearchRounds& found,
                         const std::function<void(const std::string&)>& notice,
                         const IdleCallback& idle, const std::stop_token& stop) {
    found = SearchRounds();
    found.listCapacity = client.Table().Capacity();
    mostRounds = std::max(mostRounds, 1);
    std::set<MacBytes> heard;
    while (true) {
        const DevResult result = heard.empty()
                                     ? client.SearchAllDevices(seconds, idle, stop)
                                     : client.SearchOtherDevices(seconds, heard, idle, stop);
        if (result == DEV_SOCKET_ERROR)
            return result;
        ++found.rounds;
        std::size_t added = 0;
        for (const DeviceSnapshot& device : client.Table().Snapshot()) {
            if (device.answered && heard.insert(device.mac).second) {
                found.devices.push_back(device);
                ++added;
            }
        }
        const DeviceTable& table = client.Table();
        if (result != DEV_OK || !table.Overflowed())
            return result;
        if (added == 0 || found.rounds >= mostRounds) {
            found.unlisted = table.UnkeptDevices();
            return DEV_OK;
        }
        if (notice)
            notice(SearchAgainMessage(table.GetDeviceCount(), table.UnkeptCount()));
    }
}

}  // namespace quorvel

namespace quorvel {

DevResult SearchFleet(ProtocolClient& client, const FleetSearchSettings& settings,
                      SearchRounds& found, const FleetSearchHooks& hooks,
                      const std::stop_token& stop) {
    found = SearchRounds();
    found.listCapacity = client.Table().Capacity();
    if (settings.broadcast) {
        const DevResult result = SearchInRounds(client, settings.seconds, settings.mostRounds,
                                                found, hooks.notice, hooks.idle, stop);
        if (result != DEV_OK || settings.ranges.empty())
            return result;
    }
    std::string refusal;
    const auto hosts = RangeHosts(settings.ranges, refusal);
    if (!hosts) {
        if (hooks.notice)
            hooks.notice(refusal);
        return DEV_OK;
    }
    const DevResult result = client.SearchAddresses(*hosts, settings.requestsPerSecond,
                                                    found.rangeSearch, hooks.rangeProgress, stop);
    if (result == DEV_SOCKET_ERROR)
        return result;
    found.rangeSendError = client.LastSendError();

    std::set<MacBytes> heard;
    for (const DeviceSnapshot& device : found.devices)
        heard.insert(device.mac);
    for (const DeviceSnapshot& device : client.Table().Snapshot()) {
        if (device.answered && heard.insert(device.mac).second)
            found.devices.push_back(device);
    }
    std::erase_if(found.unlisted,
                  [&heard](const UnkeptDevice& unkept) { return heard.contains(unkept.mac); });
    for (const UnkeptDevice& unkept : client.Table().UnkeptDevices()) {
        if (!heard.contains(unkept.mac) &&
            std::ranges::find(found.unlisted, unkept.mac, &UnkeptDevice::mac) ==
                found.unlisted.end())
            found.unlisted.push_back(unkept);
    }
    return result;
}

}  // namespace quorvel

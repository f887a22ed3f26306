#include "protocol/command_target.h"

#include <algorithm>

#include "protocol/command_layout.h"

namespace quorvel {

CommandTarget FindCommandTarget(const DeviceTable& table, const MacBytes& mac,
                                const Ipv4Bytes& address) {
    CommandTarget target;
    const auto entries = table.Entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const DeviceEntry& entry = entries[i];
        if (entry.Record.MacAddress == mac) {
            target = {static_cast<int>(i), entry.FoundByBroadcast != 0};
            break;
        }
        if (!target.broadcast && entry.HeardFrom == address)
            target = {static_cast<int>(i), entry.FoundByBroadcast != 0};
    }
    return target;
}

bool ReplyNamesDevice(std::span<const std::uint8_t> reply, const MacBytes& mac,
                      const Ipv4Bytes& address, bool broadcast,
                      const std::optional<Ipv4Bytes>& otherAddress) {
    if (reply.size() < kMessageNonceOffset)
        return false;
    const auto holds = [&](std::size_t offset, std::span<const std::uint8_t> value) {
        return std::equal(value.begin(), value.end(), reply.begin() + offset);
    };
    if (holds(kMessageMacOffset, mac))
        return true;
    if (broadcast)
        return false;
    return holds(kMessageAddressOffset, address) ||
           (otherAddress && holds(kMessageAddressOffset, *otherAddress));
}

}  // namespace quorvel

#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "protocol/device_record.h"
#include "protocol/device_table.h"
#include "protocol/ipv4.h"

namespace quorvel {

// How one command reaches its device, fixed once at its start.
struct CommandTarget {
    std::optional<int> index;  // the table entry taken, if any
    bool broadcast = false;    // true: by broadcast, known by MAC address alone
};

// The entry with the MAC address wins. Failing that, among the entries
// heard from the address, the first found by broadcast is taken; when none was,
// the last one is, and the device is addressed at its address. A device
// missing from the table is addressed at its address.
CommandTarget FindCommandTarget(const DeviceTable& table, const MacBytes& mac,
                                const Ipv4Bytes& address);

// True when a login or command reply comes from the device: by broadcast its
// MAC address must stand in the reply; at its address, the MAC address or
// else the device's address (or otherAddress, the new one of a change of
// address) will do. The reply's source plays no part. reply holds at least 16 bytes.
bool ReplyNamesDevice(std::span<const std::uint8_t> reply, const MacBytes& mac,
                      const Ipv4Bytes& address, bool broadcast,
                      const std::optional<Ipv4Bytes>& otherAddress = std::nullopt);

}  // namespace quorvel

#pragma once

#include "protocol/ipv4.h"

namespace quorvel {

// True for 255.255.255.255, the configured broadcast address and any address
// ending in .255: the directed broadcast of every /24 and of loopback.
bool IsBroadcastDestination(const Ipv4Bytes& destination, const Ipv4Bytes& configuredBroadcast);

// True when a request concerns every device; otherwise it concerns the
// devices whose own address is its destination (normally one, often none).
bool ConcernsEveryDevice(const Ipv4Bytes& destination, bool broadcastFlag,
                         const Ipv4Bytes& configuredBroadcast);

}  // namespace quorvel

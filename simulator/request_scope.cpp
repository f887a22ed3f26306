#include "simulator/request_scope.h"

namespace quorvel {

bool IsBroadcastDestination(const Ipv4Bytes& destination, const Ipv4Bytes& configuredBroadcast) {
    return destination == kLimitedBroadcast || destination == configuredBroadcast ||
           destination[3] == 255;
}

bool ConcernsEveryDevice(const Ipv4Bytes& destination, bool broadcastFlag,
                         const Ipv4Bytes& configuredBroadcast) {
    return broadcastFlag || IsBroadcastDestination(destination, configuredBroadcast);
}

}  // namespace quorvel

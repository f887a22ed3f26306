#pragma once

#include "protocol/ipv4.h"

namespace quorvel::test {

// A simulator listening on every address reaches all of 127.0.0.0/8, so a
// fleet on loopback is searched by broadcast to this address.
inline constexpr Ipv4Bytes kLoopbackBroadcast{127, 255, 255, 255};
// The same, as the tools take it on their command line.
inline constexpr const char* kLoopbackBroadcastText = "127.255.255.255";

}  // namespace quorvel::test

#pragma once

#include "protocol/command_layout.h"
#include "protocol/datagram.h"
#include "protocol/device_record.h"
#include "protocol/ipv4.h"

namespace quorvel::test {

// The device the message and exchange tests address, and the values one
// exchange with it carries. Its MAC is MakeRecord's for tail 0x77.
inline constexpr MacBytes kMac{0x02, 0x51, 0x00, 0x00, 0x00, 0x77};
inline constexpr Ipv4Bytes kAddress{10, 0, 0, 7};
// The address a set-IP command gives it.
inline constexpr Ipv4Bytes kNewAddress{10, 0, 0, 50};
inline constexpr Nonce kNonce{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
inline constexpr Ticket kTicket{0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8,
                                0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF, 0xD0};

}  // namespace quorvel::test

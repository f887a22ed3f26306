#pragma once

#include <iosfwd>

#include "protocol/protocol_client.h"
#include "protocol/result_code.h"

namespace quorvel {

// Explains a result that is neither success nor "no device" on err and
// returns the exit status for it.
int ReportClientFailure(DevResult result, const ProtocolClient& client, std::ostream& err);

}  // namespace quorvel

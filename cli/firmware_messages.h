#pragma once

#include <iosfwd>

#include "protocol/result_code.h"

namespace quorvel {

// The operator's message for an upgrade's result, on out for success and on
// err otherwise, and the exit status that goes with it:
// 0 "Firmware upgrade successful!", 4 "File does not exist!",
// 5 "Unknown file format!", 6 "Connect device error!",
// 7 "File tramsmit error or password error!".
int ReportUpgradeResult(DevResult result, std::ostream& out, std::ostream& err);

}  // namespace quorvel

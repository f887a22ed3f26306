#pragma once

#include <string>

namespace quorvel {

// "12.3 MB/s", "4.5 kB/s" or "300 B/s".
std::string FormatRate(double bytesPerSecond);

}  // namespace quorvel

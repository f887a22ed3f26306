#pragma once

#include "cli/command.h"

namespace quorvel {

// The whole tool short of main: parses the command line, runs the command it
// names and returns the exit status. Never throws.
// stop ends the command under way (see StopSignals).
int RunCommandLine(int argc, const char* const* argv, CommandStreams streams,
                   const std::stop_token& stop = {});

}  // namespace quorvel

#pragma once

#include "cli/command.h"

namespace quorvel {

// The whole tool short of main: parses the command line, runs the command it
// names and returns the exit status. Never throws.
int RunCommandLine(int argc, const char* const* argv, CommandStreams streams);

}  // namespace quorvel

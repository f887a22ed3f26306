#include <signal.h>

#include <cstdlib>
#include <iostream>

#include "cli/cli_application.h"
#include "cli/exit_status.h"
#include "cli/standard_output.h"
#include "cli/stop_signals.h"

int main(int argc, char** argv) {
    try {
        // A reader that went away (quorvel search | head) makes the write
        // fail with EPIPE, which the tool reports as output it could not
        // write, instead of killing it where it stands.
        ::signal(SIGPIPE, SIG_IGN);
        // First of all: nothing the tool opens may take a standard descriptor's number.
        const quorvel::StandardOutput output;
        const quorvel::StopSignals stopSignals;
        return quorvel::RunCommandLine(argc, argv, {std::cout, std::cerr}, stopSignals.Token());
    } catch (...) {
        // Only writing the error message itself can get here.
        return quorvel::kExitSoftware;
    }
}

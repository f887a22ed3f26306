#include <cstdlib>
#include <iostream>

#include "cli/cli_application.h"
#include "cli/exit_status.h"
#include "cli/stop_signals.h"

int main(int argc, char** argv) {
    try {
        const quorvel::StopSignals stopSignals;
        return quorvel::RunCommandLine(argc, argv, {std::cout, std::cerr}, stopSignals.Token());
    } catch (...) {
        // Only writing the error message itself can get here.
        return quorvel::kExitSoftware;
    }
}

#include <cstdlib>
#include <iostream>

#include "cli/cli_application.h"
#include "cli/exit_status.h"

int main(int argc, char** argv) {
    try {
        return quorvel::RunCommandLine(argc, argv, {std::cout, std::cerr});
    } catch (...) {
        // Only writing the error message itself can get here.
        return quorvel::kExitSoftware;
    }
}

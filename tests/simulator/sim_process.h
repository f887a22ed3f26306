#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/built_program.h"
#include "support/child_process.h"

namespace quorvel::test {

// The built quorvel-sim binary run as a child, its stdout and stderr on pipes.
class SimProcess : public ChildProcess {
public:
    explicit SimProcess(const std::vector<std::string>& args)
        : ChildProcess(BuiltProgram(QUORVEL_SIM_FROM_TEST), args) {}
};

// Runs the binary to completion: exit status (nothing if it did not exit
// normally in time), stdout, stderr.
struct SimRun {
    std::optional<int> status;
    std::string out;
    std::string err;
};

inline SimRun RunSim(const std::vector<std::string>& args) {
    SimProcess process(args);
    SimRun run;
    run.status = process.Wait();
    run.out = process.Out();
    run.err = process.Err();
    return run;
}

}  // namespace quorvel::test

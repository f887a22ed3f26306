#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace quorvel::test {

struct ChildResult {
    bool exited = false;  // false: it did not exit normally in time and was killed
    int exitStatus = -1;  // the status it exited with
    std::string out;
    std::string err;
};

struct ChildOptions {
    // Set in the child's environment on top of this process's; an empty value
    // removes the variable.
    std::map<std::string, std::string> environment;
    std::chrono::milliseconds deadline{15000};
};

// Runs program with args, stdin from /dev/null, and collects its output and
// exit status. A child still running at the deadline is killed.
ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const ChildOptions& options = {});

}  // namespace quorvel::test

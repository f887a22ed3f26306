#pragma once

#include <iosfwd>
#include <stop_token>
#include <string>

namespace CLI {
class App;
}

namespace quorvel {

struct GlobalOptions;

// Where a command writes: results to out, messages to err.
struct CommandStreams {
    std::ostream& out;
    std::ostream& err;
};

// One verb of the tool. Each command owns the values of its options; the
// application adds them to the command's CLI11 subcommand, parses, and runs
// the one command that was named.
class Command {
public:
    virtual ~Command() = default;

    virtual std::string Name() const = 0;
    // One line for --help.
    virtual std::string Description() const = 0;
    // What --help says after the options: exit statuses, examples, details.
    virtual std::string Footer() const { return {}; }
    virtual void AddOptions(CLI::App& subcommand) = 0;
    // Returns the exit status of the process (exit_status.h). A stop request
    // (SIGINT, SIGTERM) ends what runs and gives kExitInterrupted.
    virtual int Run(const GlobalOptions& global, CommandStreams streams,
                    const std::stop_token& stop) = 0;
};

}  // namespace quorvel

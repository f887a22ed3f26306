#pragma once

#include <string>

namespace CLI {
class App;
}

namespace quorvel {

// The bash function __quorvel_table that tells quorvel.bash.in, for each
// command path, its subcommands, its options with the kind of value each
// takes, and the kinds of its positionals.
// Throws std::runtime_error for an option the script cannot skip correctly.
std::string CompletionTable(const CLI::App& app);

// The table of quorvel's own command line.
std::string QuorvelCompletionTable();

}  // namespace quorvel

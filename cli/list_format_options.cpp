#include "cli/list_format_options.h"

#include <CLI/CLI.hpp>

namespace quorvel {

void AddListFormatOptions(CLI::App& subcommand, ListFormatOptions& options,
                          const std::string& what) {
    CLI::Option* json =
        subcommand.add_flag("--json", options.json, "List " + what + " as a JSON array");
    subcommand
        .add_flag("--csv", options.csv,
                  "List " + what + " as CSV (RFC 4180, UTF-8) with a header row, for a spreadsheet")
        ->excludes(json);
}

}  // namespace quorvel

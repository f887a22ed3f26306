#pragma once

#include <string>

#include "cli/device_table_output.h"

namespace CLI {
class App;
}

namespace quorvel {

// How a command that lists devices prints them: a table, or --json or --csv.
struct ListFormatOptions {
    bool json = false;
    bool csv = false;

    TableFormat Format() const {
        return json ? TableFormat::kJson : csv ? TableFormat::kCsv : TableFormat::kText;
    }
};

// --json and --csv, one or the other; what names the listed ("the devices").
void AddListFormatOptions(CLI::App& subcommand, ListFormatOptions& options,
                          const std::string& what);

}  // namespace quorvel

// Writes quorvel's bash completion at build time: the script template with
// the table of quorvel's own commands and options in place of its marker.
//   quorvel-completion-generator TEMPLATE OUTPUT
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "cli/completion/completion_table.h"

namespace {

constexpr std::string_view kMarker = "@QUORVEL_COMPLETION_TABLE@";

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "Usage: " << argv[0] << " TEMPLATE OUTPUT\n";
        return 64;
    }
    try {
        std::ifstream in(argv[1]);
        std::stringstream templateText;
        templateText << in.rdbuf();
        if (!in) {
            std::cerr << "Cannot read " << argv[1] << '\n';
            return 66;
        }
        std::string script = templateText.str();
        const auto marker = script.find(kMarker);
        if (marker == std::string::npos) {
            std::cerr << argv[1] << " has no " << kMarker << '\n';
            return 65;
        }
        script.replace(marker, kMarker.size(), quorvel::QuorvelCompletionTable());

        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out << script;
        out.close();
        if (!out) {
            std::cerr << "Cannot write " << argv[2] << '\n';
            return 73;
        }
    } catch (const std::exception& error) {
        std::cerr << argv[0] << ": " << error.what() << '\n';
        return 70;
    }
    return 0;
}

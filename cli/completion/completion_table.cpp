#include "cli/completion/completion_table.h"

#include <CLI/CLI.hpp>
#include <set>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "cli/command_line.h"

namespace quorvel {
namespace {

// The word that stands for a value: an option's type name as --help shows it
// ("FILE" of "--password-file FILE", "N" of "N:INT in [1 - 65535]"), or the
// last word of a positional's name ("FILE" of "DEVICE... FILE").
std::string Metavariable(const CLI::Option& option, bool positional) {
    if (positional) {
        std::string name = option.get_name(true);
        name.erase(0, name.find_last_of(' ') + 1);
        if (name.ends_with("..."))
            name.resize(name.size() - 3);
        return name;
    }
    const std::string type = option.get_type_name();
    return type.substr(0, type.find_first_of(":="));
}

// What completes a value: the metavariables of this tool that name a file
// (BODY and OUT are the files of "image pack"), a folder, or the network
// interface of --interface. Any other value is typed by the user.
std::string ValueKind(const CLI::Option& option, bool positional) {
    if (!positional && option.get_items_expected_max() == 0)
        return "flag";
    if (!positional && option.check_lname("interface"))
        return "interface";
    static const std::set<std::string, std::less<>> kFileWords{"FILE", "PATH", "BODY", "OUT"};
    const std::string word = Metavariable(option, positional);
    if (word == "DIR")
        return "directory";
    return kFileWords.contains(word) ? "file" : "text";
}

// The script skips one word after an option that takes a value; an option
// that took more would throw its walk out of step.
void CheckOneValue(const CLI::Option& option) {
    const bool oneWord = option.get_type_size_max() == 1 &&
                         (option.get_expected_max() == 1 || !option.get_allow_extra_args());
    if (option.get_items_expected_max() != 0 && !oneWord)
        throw std::runtime_error("the completion cannot skip the values of " + option.get_name() +
                                 ": it takes more than one word");
}

std::string ShellQuote(std::string_view word) {
    std::string quoted = "'";
    for (const char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string ShellArray(std::string_view name, const std::vector<std::string>& words) {
    std::string line = std::string(name) + "=(";
    for (std::size_t i = 0; i < words.size(); ++i)
        line += (i == 0 ? "" : " ") + ShellQuote(words[i]);
    return line + ")";
}

// Nameless subcommands are CLI11's option groups: their options are the app's.
std::vector<const CLI::Option*> OwnOptions(const CLI::App& app) {
    std::vector<const CLI::Option*> options = app.get_options();
    for (const CLI::App* group : app.get_subcommands({})) {
        if (group->get_name().empty()) {
            const auto more = OwnOptions(*group);
            options.insert(options.end(), more.begin(), more.end());
        }
    }
    return options;
}

// NAME=KIND for every option the app takes: its own, then through fallthrough
// its parents' that it does not shadow.
std::vector<std::string> OptionEntries(const CLI::App& app) {
    std::vector<std::string> entries;
    std::set<std::string> seen;
    for (const CLI::App* level = &app; level != nullptr;
         level = level->get_fallthrough() ? level->get_parent() : nullptr) {
        for (const CLI::Option* option : OwnOptions(*level)) {
            if (!option->nonpositional())
                continue;
            CheckOneValue(*option);
            std::vector<std::string> names;
            for (const std::string& name : option->get_snames())
                names.push_back("-" + name);
            for (const std::string& name : option->get_lnames())
                names.push_back("--" + name);
            for (const std::string& name : names) {
                if (seen.insert(name).second)
                    entries.push_back(name + "=" + ValueKind(*option, false));
            }
        }
    }
    return entries;
}

// The kind of each positional word in order; "KIND..." takes any number.
std::vector<std::string> PositionalEntries(const CLI::App& app) {
    std::vector<std::string> entries;
    for (const CLI::Option* option : OwnOptions(app)) {
        if (!option->get_positional())
            continue;
        const int words = option->get_items_expected_max();
        if (words >= CLI::detail::expected_max_vector_size) {
            entries.push_back(ValueKind(*option, true) + "...");
            break;  // nothing after it can be told apart
        }
        entries.insert(entries.end(), words, ValueKind(*option, true));
    }
    return entries;
}

void AddCase(const CLI::App& app, const std::string& path, std::string& text) {
    std::vector<std::string> commands;
    std::vector<const CLI::App*> subcommands;
    for (const CLI::App* subcommand : app.get_subcommands({})) {
        if (subcommand->get_name().empty())
            continue;
        subcommands.push_back(subcommand);
        commands.push_back(subcommand->get_name());
        for (const std::string& alias : subcommand->get_aliases())
            commands.push_back(alias);
    }
    text += "        " + ShellQuote(path) + ")\n";
    text += "            " + ShellArray("commands", commands) + "\n";
    text += "            " + ShellArray("options", OptionEntries(app)) + "\n";
    text += "            " + ShellArray("positionals", PositionalEntries(app)) + "\n";
    text += "            ;;\n";
    for (const CLI::App* subcommand : subcommands) {
        // An alias reaches the same table as the name.
        std::vector<std::string> words{subcommand->get_name()};
        for (const std::string& alias : subcommand->get_aliases())
            words.push_back(alias);
        for (const std::string& word : words)
            AddCase(*subcommand, path.empty() ? word : path + " " + word, text);
    }
}

}  // namespace

std::string CompletionTable(const CLI::App& app) {
    std::string text =
        "# __quorvel_table PATH sets, for the command path PATH (\"\" for quorvel\n"
        "# itself, else the commands' words joined by spaces):\n"
        "#   commands     the subcommands that may follow\n"
        "#   options      each option as NAME=KIND, KIND being flag for one without a value\n"
        "#   positionals  the kind of each positional word in order; KIND... takes the rest\n"
        "# KIND is file, directory, interface or text (typed by the user).\n"
        "__quorvel_table() {\n"
        "    case $1 in\n";
    AddCase(app, "", text);
    text +=
        "        *)\n"
        "            commands=() options=() positionals=()\n"
        "            ;;\n"
        "    esac\n"
        "}";
    return text;
}

std::string QuorvelCompletionTable() {
    const CommandLine line;
    return CompletionTable(line.Application());
}

}  // namespace quorvel

// The table the bash completion script reads: what it makes of a CLI11 app.
#include "cli/completion/completion_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <stdexcept>
#include <vector>

namespace quorvel {
namespace {

using testing::HasSubstr;
using testing::Not;

// The lines of the table for one command path, from its case label (a line of
// its own, unlike the end of a commands=(...) line) up to its ";;".
std::string Block(const std::string& table, const std::string& path) {
    const std::string head = "\n        '" + path + "')\n";
    const auto start = table.find(head);
    if (start == std::string::npos)
        return "no block for '" + path + "'";
    return table.substr(start, table.find(";;", start) - start);
}

class CompletionTableTest : public testing::Test {
protected:
    CLI::App app_{"test tool", "tool"};
    std::string text_;
    std::vector<std::string> many_;
    int number_ = 0;
    bool flag_ = false;
};

TEST_F(CompletionTableTest, AnOptionsValueKindFollowsItsMetavariable) {
    app_.add_flag("--quiet", flag_, "");
    app_.add_option("--in", text_, "")->type_name("FILE");
    app_.add_option("--key", text_, "")->type_name("PATH");
    app_.add_option("--out-dir", text_, "")->type_name("DIR");
    app_.add_option("--count", number_, "")->type_name("N")->check(CLI::Range(1, 9));
    app_.add_option("--name", text_, "")->type_name("NAME");
    app_.add_option("--interface", many_, "")->allow_extra_args(false)->type_name("NAME");
    app_.add_option("--default-type", number_, "");

    const std::string block = Block(CompletionTable(app_), "");
    for (const char* entry : {"'-h=flag'", "'--help=flag'", "'--quiet=flag'", "'--in=file'",
                              "'--key=file'", "'--out-dir=directory'", "'--count=text'",
                              "'--name=text'", "'--interface=interface'", "'--default-type=text'"})
        EXPECT_THAT(block, HasSubstr(entry));
}

TEST_F(CompletionTableTest, APositionalsKindFollowsTheLastWordOfItsName) {
    CLI::App* pack = app_.add_subcommand("pack", "");
    pack->add_option("BODY", text_, "");
    pack->add_option("OUT", text_, "");
    CLI::App* send = app_.add_subcommand("send", "");
    send->add_option("IP", text_, "");
    send->add_option("DEVICE... FILE", many_, "");
    CLI::App* verify = app_.add_subcommand("verify", "");
    verify->add_option("FILE", text_, "");
    verify->add_option("PORTS", text_, "");

    const std::string table = CompletionTable(app_);
    EXPECT_THAT(Block(table, "pack"), HasSubstr("positionals=('file' 'file')"));
    EXPECT_THAT(Block(table, "send"), HasSubstr("positionals=('text' 'file...')"));
    EXPECT_THAT(Block(table, "verify"), HasSubstr("positionals=('file' 'text')"));
}

TEST_F(CompletionTableTest, EveryCommandPathHasItsBlockAndTheFallthroughOptions) {
    app_.add_option("--port", number_, "")->type_name("N");
    CLI::App* image = app_.add_subcommand("image", "");
    image->fallthrough();
    image->add_option("--header", text_, "")->type_name("FILE");
    CLI::App* pack = image->add_subcommand("pack", "");
    pack->alias("p");
    image->add_subcommand("verify", "");
    CLI::App* alone = app_.add_subcommand("alone", "");
    alone->add_flag("--dry", flag_, "");

    const std::string table = CompletionTable(app_);
    EXPECT_THAT(Block(table, ""), HasSubstr("commands=('image' 'alone')"));
    EXPECT_THAT(Block(table, "image"), HasSubstr("commands=('pack' 'p' 'verify')"));
    // Its own options first; its own --help hides the parent's.
    EXPECT_THAT(Block(table, "image"),
                HasSubstr("options=('-h=flag' '--help=flag' '--header=file' '--port=text')"));
    // Subcommands made after fallthrough() inherit it, through two levels.
    EXPECT_THAT(Block(table, "image pack"),
                HasSubstr("options=('-h=flag' '--help=flag' '--header=file' '--port=text')"));
    EXPECT_THAT(Block(table, "image p"), HasSubstr("'--port=text'"));
    EXPECT_THAT(Block(table, "image verify"), HasSubstr("positionals=()"));
    EXPECT_THAT(Block(table, "alone"), HasSubstr("options=('-h=flag' '--help=flag' '--dry=flag')"));
}

TEST_F(CompletionTableTest, RefusesAnOptionThatTakesMoreThanOneWord) {
    app_.add_option("--range", many_, "")->type_size(2)->allow_extra_args(false);
    EXPECT_THROW(CompletionTable(app_), std::runtime_error);

    CLI::App other{"other", "other"};
    other.add_option("--hosts", many_, "");  // takes words until the next option
    EXPECT_THROW(CompletionTable(other), std::runtime_error);
}

TEST_F(CompletionTableTest, QuotesWhatTheShellWouldReadOtherwise) {
    app_.add_subcommand("it's", "");
    const std::string table = CompletionTable(app_);
    EXPECT_THAT(table, HasSubstr("commands=('it'\\''s')"));
    EXPECT_THAT(table, HasSubstr("'it'\\''s')\n"));
    EXPECT_THAT(table, Not(HasSubstr("'it's'")));
}

}  // namespace
}  // namespace quorvel

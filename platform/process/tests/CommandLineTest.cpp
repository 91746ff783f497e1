/*
 * Checks the command-line rules from both sides with tables of cases: how one line splits into
 * arguments, how one argument is quoted, and which program file a path ending in .exe stands for.
 * The quoting cases are fed back through the splitter, so the two functions have to agree with
 * each other as well as with the tables.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process/CommandLine.h"

using vorm::platform::programForPath;
using vorm::platform::quoteCommandLineArgument;
using vorm::platform::splitCommandLine;

namespace {

struct SplitCase {
    std::string line;
    std::vector<std::string> argv;
};

TEST(CommandLine, SplitsByTheCRuntimeRules) {
    // The first word follows simpler rules than the rest, so cases for later arguments begin with
    // a plain prog. Before a quote, backslashes count in pairs: two give one backslash and leave
    // the quote active, three give one backslash and a literal quote.
    const std::vector<SplitCase> cases = {
        {"prog", {"prog"}},
        {"prog a b", {"prog", "a", "b"}},
        {"prog  \t a\t\tb  ", {"prog", "a", "b"}},
        {"\"C:\\Program Files\\x.exe\" a", {"C:\\Program Files\\x.exe", "a"}},
        {"C:\\dir\\ a", {"C:\\dir\\", "a"}},  // program name: backslashes are plain
        {"p\"q r\"s t", {"pq rs", "t"}},      // program name: quotes only group
        {"prog \"a b\" c", {"prog", "a b", "c"}},
        {"prog \"\"", {"prog", ""}},  // empty quoted argument
        {"prog a\"b c\"d", {"prog", "ab cd"}},
        {"prog a\\\"b", {"prog", "a\"b"}},           // \"   -> "
        {"prog a\\\\\"b c\"", {"prog", "a\\b c"}},   // \\"  -> \ and the quote groups
        {"prog a\\\\\\\"b", {"prog", "a\\\"b"}},     // \\\" -> \"
        {"prog a\\\\b", {"prog", "a\\\\b"}},         // backslashes before no quote stay
        {"prog \"a\\\\\" b", {"prog", "a\\", "b"}},  // "a\\" -> a\ (closing quote)
        {"prog \"a\"\"b\"", {"prog", "a\"b"}},       // "" inside quotes -> literal quote
        {"prog \"a b", {"prog", "a b"}},             // unterminated quote runs to the end
        {"prog --x=\"1 2\" --y", {"prog", "--x=1 2", "--y"}},
        {"prog $(id) ; rm -rf x | y", {"prog", "$(id)", ";", "rm", "-rf", "x", "|", "y"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(splitCommandLine(c.line), c.argv) << c.line;
    }
}

TEST(CommandLine, QuotedArgumentsSplitBackUnchanged) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {R"(C:\dir\file)", R"(C:\dir\file)"},  // backslashes alone need no quotes
        {"", R"("")"},
        {"a b", R"("a b")"},
        {"a\tb", "\"a\tb\""},
        {R"(q"uote)", R"("q\"uote")"},
        {R"(dir\ x\)", R"("dir\ x\\")"},  // a backslash before the closing quote is doubled
        {R"(a\"b)", R"("a\\\"b")"},       // \" -> \\\"
        {R"("")", R"("\"\"")"},
        {R"(--x="1 2" --y)", R"("--x=\"1 2\" --y")"},
    };
    // The quoted forms are also gathered on one line, because an argument can split correctly
    // alone and still swallow its neighbour, for instance when a final backslash escapes the
    // closing quote.
    std::string line = "prog";
    std::vector<std::string> argv = {"prog"};
    for (const auto& [argument, quoted] : cases) {
        EXPECT_EQ(quoteCommandLineArgument(argument), quoted) << argument;
        EXPECT_EQ(splitCommandLine("prog " + quoted), (std::vector<std::string>{"prog", argument})) << argument;
        line += " " + quoted;
        argv.push_back(argument);
    }
    EXPECT_EQ(splitCommandLine(line), argv);  // all of them on one line
}

TEST(CommandLine, ExeNamesTheProgramInTheSameFolder) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"X.exe", "X"},
        {"/opt/vorm/Runtime.exe", "/opt/vorm/Runtime"},
        {"dir\\sub\\Tool.EXE", "dir/sub/Tool"},
        {"/opt/vorm/Runtime", "/opt/vorm/Runtime"},
        {"/opt/vorm/.exe", "/opt/vorm/.exe"},
        {"prog.exe.txt", "prog.exe.txt"},
    };
    for (const auto& [path, program] : cases) EXPECT_EQ(programForPath(path), program) << path;
}

}  // namespace

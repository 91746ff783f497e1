// Command line of the runtime: options read by getopt_long, arguments cut to 260 characters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RuntimeLibrary/RuntimeOptions.h"
#include "util/StartUp.h"

namespace {

// Takes the arguments by value because argv points into these strings. The program name has to be
// inserted before the pointers are collected, since an insertion can move the strings; it fills
// index 0, which getopt_long doesn't read as an option.
vorm::RuntimeOptions read(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "VormRuntime");
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    return vorm::ReadRuntimeOptions(VormUtil::CutArguments(static_cast<int>(argv.size()), argv.data()));
}

TEST(RuntimeOptions, OptionsAsTheCommandLineGivesThem) {
    struct Case {
        std::vector<std::string> arguments;
        std::string docRoot, logPath;
        bool help, debugger, develop, clear;
    };
    // The rows also fix how repeats behave: a second document root replaces the first, "/one" then
    // "/two" giving "/two", while log paths are joined, "sub\" twice giving "sub\sub\". An unknown
    // option doesn't stop the reading, and a path of 300 characters arrives as its first 260.
    const std::vector<Case> cases{
        {{}, "", "", false, false, false, false},
        {{"-h", "-r", "/cfg"}, "/cfg", "", true, false, false, false},
        {{"-r", "/one", "--docroot", "/two"}, "/two", "", false, false, false, false},
        {{"-l", "sub\\", "--logpath=sub\\"}, "", "sub\\sub\\", false, false, false, false},
        {{"-dnc"}, "", "", false, true, true, true},
        {{"--waitfordebugger", "--develop", "--clearlogs"}, "", "", false, true, true, true},
        {{"-x", "-n", "-r"}, "", "", false, false, true, false},  // unknown, then a missing argument
        {{"-r", std::string(300, 'a')}, std::string(260, 'a'), "", false, false, false, false},
    };
    for (const Case& c : cases) {
        const vorm::RuntimeOptions o = read(c.arguments);
        // Names the failing row by its arguments.
        const std::string where = ::testing::PrintToString(c.arguments);
        EXPECT_EQ(o.docRoot, c.docRoot) << where;
        EXPECT_EQ(o.logPath, c.logPath) << where;
        EXPECT_EQ(o.help, c.help) << where;
        EXPECT_EQ(o.waitForDebugger, c.debugger) << where;
        EXPECT_EQ(o.develop, c.develop) << where;
        EXPECT_EQ(o.clearLogs, c.clear) << where;
    }
}

// An empty folder yields no option at all, not an empty quoted one.
TEST(RuntimeOptions, PduOptionsQuoteTheDocumentFolder) {
    EXPECT_EQ(vorm::PduOptions(""), "");
    EXPECT_EQ(vorm::PduOptions("C:\\cfg"), "docroot='C:\\cfg'");
}

}  // namespace

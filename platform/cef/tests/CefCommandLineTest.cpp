/*
 * Checks how a command line is parsed, changed, copied, written as text and shared. Most cases
 * build one from an argument vector through fromArgv and then query it; the text case also parses
 * its own output again, so quoting and splitting must agree. The last case sets process-wide state
 * and clears it again.
 */
#include "platform/cef/CefCommandLine.h"

#include <gtest/gtest.h>

namespace {

// Unlike main's argv, the array has no closing null pointer, so parsing must go by the count.
CefRefPtr<CefCommandLine> fromArgv(std::vector<const char*> argv) {
    auto commandLine = CefCommandLine::CreateCommandLine();
    commandLine->InitFromArgv(static_cast<int>(argv.size()), argv.data());
    return commandLine;
}

TEST(CefCommandLine, SwitchesValuesAndArguments) {
    // Switch names match without regard to case, and plain arguments may stand between switches. A
    // bare "--" ends the switches and is itself dropped, so "--notaswitch" arrives as an argument
    // with its dashes.
    auto cl = fromArgv({"/opt/VormNativeClient", "--windowsize=800,600", "--ONTOP", "file.html", "--url=http://x/?a=b",
                        "--role=", "--", "--notaswitch"});
    EXPECT_EQ(cl->GetProgram(), "/opt/VormNativeClient");
    EXPECT_TRUE(cl->HasSwitch("windowsize"));
    EXPECT_EQ(cl->GetSwitchValue("windowsize"), "800,600");
    EXPECT_TRUE(cl->HasSwitch("ontop"));
    EXPECT_TRUE(cl->HasSwitch("OnTop"));
    EXPECT_EQ(cl->GetSwitchValue("ontop"), "");
    EXPECT_EQ(cl->GetSwitchValue("url"), "http://x/?a=b");  // only the first "=" separates
    EXPECT_TRUE(cl->HasSwitch("role"));
    EXPECT_EQ(cl->GetSwitchValue("role"), "");
    EXPECT_FALSE(cl->HasSwitch("notaswitch"));
    EXPECT_FALSE(cl->HasSwitch("missing"));
    EXPECT_EQ(cl->GetSwitchValue("missing"), "");
    EXPECT_EQ(cl->GetArguments(), (std::vector<CefString>{"file.html", "--notaswitch"}));
}

TEST(CefCommandLine, LaterSwitchWinsAndAppendedSwitchesCount) {
    // A single dash does not make a switch: "-x" must not answer to "x".
    auto cl = fromArgv({"p", "--type=gpu", "--type=renderer", "-x", "/y"});
    EXPECT_EQ(cl->GetSwitchValue("type"), "renderer");
    EXPECT_FALSE(cl->HasSwitch("x"));
    EXPECT_FALSE(cl->HasSwitch("disk-cache-dir"));
    cl->AppendSwitchWithValue("disk-cache-dir", "NUL:");
    cl->AppendSwitch("ontop");
    EXPECT_EQ(cl->GetSwitchValue("disk-cache-dir"), "NUL:");
    EXPECT_TRUE(cl->HasSwitch("ontop"));
    auto copy = cl->Copy();
    // Appended after the copy was taken, to show that the copy keeps its own switches.
    cl->AppendSwitch("later");
    EXPECT_FALSE(copy->HasSwitch("later"));
}

TEST(CefCommandLine, StringFormQuotesAndSplitsLikeWindows) {
    auto cl = fromArgv({"/opt/a b/prog", "--password=x y", "plain", "q\"uote"});
    const std::string text = cl->GetCommandLineString();
    // Only arguments with a space or a quote are wrapped in quotes, and a quote inside is escaped
    // with a backslash; "plain" stays bare.
    EXPECT_EQ(text, R"("/opt/a b/prog" "--password=x y" plain "q\"uote")");
    auto again = CefCommandLine::CreateCommandLine();
    again->InitFromString(text);
    EXPECT_EQ(again->GetSwitchValue("password"), "x y");
    EXPECT_EQ(again->GetArguments(), (std::vector<CefString>{"plain", "q\"uote"}));
}

TEST(CefCommandLine, GlobalCommandLineIsShared) {
    auto cl = fromArgv({"p", "--fullscreen"});
    CefCommandLine::SetGlobalCommandLine(cl);
    EXPECT_TRUE(CefCommandLine::GetGlobalCommandLine()->HasSwitch("fullscreen"));
    // Null clears the global command line, so this test's switches do not reach later tests in the
    // process.
    CefCommandLine::SetGlobalCommandLine(nullptr);
    EXPECT_FALSE(CefCommandLine::GetGlobalCommandLine());
}

}  // namespace

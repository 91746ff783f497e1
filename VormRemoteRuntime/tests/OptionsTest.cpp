/*
 * Checks how command line words become settings, a diagnostic and the decision to go on, and how
 * the proxy port and the help text are derived. Three tests run tables of argument lists through
 * parse, which adds the program name and collects the console text. The other two call the port
 * and usage functions on their own results or inputs, so nothing here opens a port or starts the
 * program.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "VormRemoteRuntime/RemoteOptions.h"

namespace {

using namespace RemoteRuntime;

struct Parsed {
    bool goOn;
    RemoteSettings settings;
    std::string console;
};

// The program path goes in front as the first word, as in main's arguments; the diagnostics
// expected below begin with it in full.
Parsed parse(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "/opt/vorm/VormRemoteRuntime");
    Parsed p;
    std::ostringstream console;
    p.goOn = parseOptions(arguments, p.settings, console);
    p.console = console.str();
    return p;
}

// In {"-m", "12345"} the number is a word of its own, so the name stays empty, while -l and -p do
// take the next word. A command option without a value means GetVersions. Repeated log paths are
// joined: "a", "b" and "c" give "abc". Port 70000 is stored as text without a range check, which
// is left to proxyPort.
TEST(RemoteOptions, OptionalArgumentsAreTakenOnlyWhenAttached) {
    const struct {
        std::vector<std::string> arguments;
        std::string module, command, log, port;
    } cases[] = {
        {{"-m12345"}, "12345", "", "", ""},
        {{"--module=12345"}, "12345", "", "", ""},
        {{"-m", "12345"}, "", "", "", ""},
        {{"-c"}, "", "GetVersions", "", ""},
        {{"--command"}, "", "GetVersions", "", ""},
        {{"-cX"}, "", "X", "", ""},
        {{"--command=X", "-m12345"}, "12345", "X", "", ""},
        {{"-l", "a", "-lb", "--logpath=c"}, "", "", "abc", ""},
        {{"-p", "2000"}, "", "", "", "2000"},
        {{"--port=70000", "-m1"}, "1", "", "", "70000"},
    };
    for (const auto& c : cases) {
        const Parsed p = parse(c.arguments);
        EXPECT_TRUE(p.goOn) << c.arguments[0];
        EXPECT_EQ(p.settings.moduleName, c.module) << c.arguments[0];
        EXPECT_EQ(p.settings.command, c.command) << c.arguments[0];
        EXPECT_EQ(p.settings.logSubFolder, c.log) << c.arguments[0];
        EXPECT_EQ(p.settings.portText, c.port) << c.arguments[0];
        EXPECT_EQ(p.console, "");
    }
}

// Help stops the program just as an error does, but parseOptions itself writes nothing for it. A
// diagnostic names the option without its dashes.
TEST(RemoteOptions, HelpAndErrorsStopWithTheirDiagnostic) {
    const struct {
        std::vector<std::string> arguments;
        std::string console;
    } cases[] = {
        {{"-h"}, ""},
        {{"--help"}, ""},
        {{"-m1", "-x"}, "/opt/vorm/VormRemoteRuntime: unknown option -- x\n"},
        {{"--colour"}, "/opt/vorm/VormRemoteRuntime: unknown option -- colour\n"},
        {{"-l"}, "/opt/vorm/VormRemoteRuntime: option requires an argument -- l\n"},
        {{"-p"}, "/opt/vorm/VormRemoteRuntime: option requires an argument -- p\n"},
    };
    for (const auto& c : cases) {
        const Parsed p = parse(c.arguments);
        EXPECT_FALSE(p.goOn) << c.arguments.back();
        EXPECT_EQ(p.console, c.console);
    }
}

// The first two dashes introduce a long option and the rest is its name, so "-----" is reported as
// "---". In that case -m1 was already stored and keeps its value, while -m2 after the error is
// never reached. "--command=" gives an empty command, unlike a bare --command, which gives
// GetVersions.
TEST(RemoteOptions, OddWordsAreOperandsOrUnknownOptionsNeverACrash) {
    const struct {
        std::vector<std::string> arguments;
        bool goOn;
        std::string console;
        std::string module, command;
    } cases[] = {
        {{"---"}, false, "/opt/vorm/VormRemoteRuntime: unknown option -- -\n", "", ""},
        {{"----"}, false, "/opt/vorm/VormRemoteRuntime: unknown option -- --\n", "", ""},
        {{"-m1", "-----", "-m2"}, false, "/opt/vorm/VormRemoteRuntime: unknown option -- ---\n", "1", ""},
        {{"--=x"}, false, "/opt/vorm/VormRemoteRuntime: unknown option -- =x\n", "", ""},
        {{"--colour=red"}, false, "/opt/vorm/VormRemoteRuntime: unknown option -- colour=red\n", "", ""},
        {{"-m1", "-"}, true, "", "1", ""},
        {{"", "-m1", ""}, true, "", "1", ""},
        {{"word", "-cX", "more"}, true, "", "", "X"},
        {{"--"}, true, "", "", ""},
        {{"--", "---", "-m1"}, true, "", "", ""},  // options end at "--"
        {{"-m1", "--module="}, true, "", "", ""},  // an empty name clears it
        {{"-m1", "--command="}, true, "", "1", ""},
        {{"-l", "", "--logpath="}, true, "", "", ""},
    };
    for (const auto& c : cases) {
        const Parsed p = parse(c.arguments);
        // The brackets keep empty words and word limits visible in a failure message.
        std::string words;
        for (const auto& word : c.arguments) words += "[" + word + "]";
        EXPECT_EQ(p.goOn, c.goOn) << words;
        EXPECT_EQ(p.console, c.console) << words;
        EXPECT_EQ(p.settings.moduleName, c.module) << words;
        EXPECT_EQ(p.settings.command, c.command) << words;
    }
}

// A leading blank and a plus sign are accepted, so " +80" is 80, but trailing letters as in "12ab"
// are not. 65536 is one above the range, 0 one below, and the number of twenty digits must be
// refused, not wrapped into range. Whatever is refused gives -1.
TEST(RemoteOptions, ProxyPortIsADecimalFrom1To65535) {
    const struct {
        const char* text;
        int32_t port;
    } cases[] = {{"", -1},
                 {"2000", 2000},
                 {" +80", 80},
                 {"65535", 65535},
                 {"65536", -1},
                 {"70000", -1},
                 {"0", -1},
                 {"-1", -1},
                 {"abc", -1},
                 {"12ab", -1},
                 {"99999999999999999999", -1},
                 {" ", -1}};
    for (const auto& c : cases) {
        RemoteSettings settings;
        settings.portText = c.text;
        // Marks the empty text as a port that was given. The text is also empty without -p, and
        // this flag separates the default 1415 from the error -1.
        settings.portGiven = true;
        EXPECT_EQ(proxyPort(settings), c.port) << c.text;
    }
    EXPECT_EQ(proxyPort(RemoteSettings()), 1415);  // no -p
    // An empty value, attached or as its own word, is a given port and so an error, not the
    // default.
    EXPECT_EQ(proxyPort(parse({"-m1", "--port="}).settings), -1);
    EXPECT_EQ(proxyPort(parse({"-m1", "-p", ""}).settings), -1);
}

// The usage line shows only the last part of the path, unlike the diagnostics, which keep the
// whole of it.
TEST(RemoteOptions, UsageNamesTheProgramWithoutItsFolder) {
    EXPECT_EQ(usageText("/opt/vorm/VormRemoteRuntime"),
              "\nOmbrel Mobile Remote Runtime\n\nUsage: VormRemoteRuntime [OPTION]...\n\t-h --help\t\tShow this "
              "Help\n\t-l --logpath\t\tLog files sub folder.\n\t-m --module <name>\tList/Select the module name to "
              "use.\n\t-p --port\t\tThe port to use. Default 1415.\n\t-c --command <name>\tSend a command to the "
              "module. Default GetVersions.\n\n");
}

}  // namespace

// End to end under Xvfb: "ChangeWindowState" hides and shows the window of KydExtension's
// grandparent, a GTK 3 host that starts it through an intermediate process.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "KydExtension/tests/KydProcess.h"
#include "extension/tests/WireCheck.h"
#include "outside/Valdex/Valdex.h"
#include "platform/x11window/MainWindow.h"
#include "testsupport/TestEnv.h"

// Last: Xlib defines macros such as None.
#include <X11/Xlib.h>

namespace {

using namespace vormtest;

// map_state of the host's main window, or -1 when it has none.
int mapState(pid_t host) {
    vorm::platform::MainWindow windows;
    const auto window = windows.find(host);
    // find gives an empty result when the process has no main window, so the case must be handled
    // before the window is used.
    if (!window) return -1;
    Display* display = XOpenDisplay(nullptr);
    XWindowAttributes attributes{};
    // XGetWindowAttributes returns 0 on failure. The -1 given then differs from all three map
    // states, as IsUnmapped is 0, IsUnviewable 1 and IsViewable 2.
    const int state = XGetWindowAttributes(display, *window, &attributes) ? attributes.map_state : -1;
    XCloseDisplay(display);
    return state;
}

// All three names lead to the test's own folder, so the program's log lands there and logOf finds
// nothing from other runs.
std::vector<std::string> tempFolder(const TempDir& tmp) {
    return {"TEMP=" + tmp.path().string(), "TMP=" + tmp.path().string(), "TMPDIR=" + tmp.path().string()};
}

std::string logOf(const TempDir& tmp) { return readFile(tmp / "Harlund/VORM/kydextension.log"); }

COtxValue windowState(long long state) { return mapOf({{"windowState", COtxInt(state, 2)}}); }

TEST(ChangeWindowState, HidesAndShowsTheGrandparentsWindow) {
    TempDir tmp;
    // The harness starts the host, which in turn starts the extension given as its argument.
    // kyd.pid() is therefore the host's process, the one whose window mapState looks for.
    ExtensionHarness kyd(KYD_WINDOW_HOST, kydOptions({KYD_EXTENSION}, tempFolder(tmp)));
    ASSERT_EQ(typeOf(ask(kyd, "GetVersions", 1)), "Success");  // started after the window was mapped
    ASSERT_EQ(mapState(kyd.pid()), IsViewable);

    // State 0 hides and 5 shows. A success carries an empty map as its value, so the effect has to
    // be read from the window itself.
    EXPECT_EQ(member(ask(kyd, "ChangeWindowState", 2, windowState(0)), "value"), COtxMap());
    EXPECT_EQ(mapState(kyd.pid()), IsUnmapped);
    EXPECT_EQ(member(ask(kyd, "ChangeWindowState", 3, windowState(5)), "value"), COtxMap());
    EXPECT_EQ(mapState(kyd.pid()), IsViewable);

    const COtxValue refused = ask(kyd, "ChangeWindowState", 4, windowState(3));
    EXPECT_EQ(typeOf(refused), "Fail");
    EXPECT_EQ(member(refused, "value"), COtxString("Failed to change window state (3)."));
    // A refused state leaves the window as it was.
    EXPECT_EQ(mapState(kyd.pid()), IsViewable);
    // Only the low 32 bits count: 2^32 hides.
    EXPECT_EQ(typeOf(ask(kyd, "ChangeWindowState", 5, windowState(4294967296LL))), "Success");
    EXPECT_EQ(mapState(kyd.pid()), IsUnmapped);
    kyd.closeInput();
    EXPECT_EQ(kyd.waitForExit(), 0);
    // The answer names just the state; the cause is in the log, which is read after the program
    // has ended.
    EXPECT_NE(logOf(tmp).find("Exception changing window state: Invalid_WindowState: Code(3) is not supported."),
              std::string::npos);
}

TEST(ChangeWindowState, WithoutTheWindowOrTheDisplayTheCauseIsLogged) {
    // A row without an environment runs under the host, here told to open no window. A row with
    // one starts the extension directly, with an empty DISPLAY.
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
    } cases[] = {
        {"no window", {"--no-window", KYD_EXTENSION}, {}},
        {"no display", {KYD_EXTENSION}, {"DISPLAY="}},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        std::vector<std::string> environment = tempFolder(tmp);
        // Added to the temporary folder settings rather than replacing them, because the log must
        // still land in the test's folder.
        environment.insert(environment.end(), c.environment.begin(), c.environment.end());
        const std::string program = c.environment.empty() ? KYD_WINDOW_HOST : KYD_EXTENSION;
        std::vector<std::string> arguments = c.environment.empty() ? c.arguments : std::vector<std::string>{};
        ExtensionHarness kyd(program, kydOptions(arguments, environment));
        const COtxValue answer = ask(kyd, "ChangeWindowState", 1, windowState(0));
        EXPECT_EQ(typeOf(answer), "Fail") << c.name;
        EXPECT_EQ(member(answer, "value"), COtxString("Failed to change window state (0).")) << c.name;
        kyd.closeInput();
        EXPECT_EQ(kyd.waitForExit(), 0) << c.name;
        // Both causes give the same line: without a display no window can be found either.
        EXPECT_NE(logOf(tmp).find("Exception changing window state: Cannot find main window."), std::string::npos)
            << c.name;
    }
}

}  // namespace

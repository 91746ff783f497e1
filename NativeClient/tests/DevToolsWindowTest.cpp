// The context menu and the developer tools of the built program under Xvfb, driven through XTest.
#include <gtest/gtest.h>

#include "NativeClient/tests/ClientProcess.h"
#include "testsupport/TestEnv.h"
#include "testsupport/XProbe.h"

using namespace nctest;
using vormtest::WindowInfo;
using vormtest::XProbe;

namespace {

const char* Page = R"(<!DOCTYPE html><html><head><title>Vorm Menu Test</title></head>
<body style="background:#e0f0e0;font-family:DejaVu Sans"><h1 id="heading">Menu test page</h1>
<script>document.addEventListener("mousedown", function (e) { if (e.button === 0) document.title = "Clicked"; });
</script></body></html>)";

class DevToolsWindowTest : public ::testing::Test {
protected:
    // Right-clicks into the middle of the window.
    void rightClick(const WindowInfo& window) { x.click(window.x + 200, window.y + 150, 3); }

    vormtest::TempDir pages;
    XProbe x;
};

TEST_F(DevToolsWindowTest, WithoutDebuggingARightClickOpensNoMenu) {
    writeRegistry(true);
    ClientProcess client(
        {"--url=" + writePage(pages.path(), "menu.html", Page), "--windowsize=640,480", "--windowpos=0,0"});
    const auto window = x.waitForWindow("Vorm Menu Test");
    ASSERT_TRUE(window) << browserLog();
    ASSERT_TRUE(x.waitForColour(window->x + 300, window->y + 300, 0xe0f0e0));
    rightClick(*window);
    ASSERT_TRUE(vormtest::waitFor([] { return contains(browserLog(), "NativeClient::OnBeforeContextMenu"); }));
    // A menu would take this click; the page gets it.
    x.click(window->x + 300, window->y + 300, 1);
    ASSERT_TRUE(x.waitForWindow("Clicked")) << browserLog();
    EXPECT_EQ(x.popupCount(), 0);
    x.requestClose(window->id);
    EXPECT_EQ(client.waitForExit(), std::optional<int>(0));
}

TEST_F(DevToolsWindowTest, DeveloperItemsOpenAndCloseTheToolsWhichCloseWithTheProgram) {
    writeRegistry(false);  // the switch works outside developer mode too
    ClientProcess client({"--enable-debugging", "--disable-titlebar", "--windowsize=640,480", "--windowpos=0,0"});
    // Normal mode: the start page is the test build's production page.
    std::optional<WindowInfo> window;
    ASSERT_TRUE(vormtest::waitFor([&] {
        for (const auto& shown : x.windows())
            if (shown.title.rfind("Production", 0) == 0) window = shown;
        return window.has_value();
    })) << browserLog();

    // "&Close DevTools" with none open changes nothing.
    rightClick(*window);
    const bool menu = x.waitForPopup(true);
    screenshot(x, "developer-menu");
    ASSERT_TRUE(menu) << browserLog();
    x.typeKey("c");
    ASSERT_TRUE(x.waitForPopup(false));
    ASSERT_TRUE(vormtest::waitFor([] { return contains(browserLog(), "NativeClient::CloseDevTools"); }));
    EXPECT_TRUE(client.running());

    rightClick(*window);
    ASSERT_TRUE(x.waitForPopup(true));
    x.typeKey("s");
    const auto tools = x.waitForWindow("DevTools");
    ASSERT_TRUE(tools) << browserLog();
    EXPECT_TRUE(tools->decorated());  // keeps its frame under "disable-titlebar"
    // Beside the page, so that the page can be clicked again.
    x.move(tools->id, 660, 0);
    EXPECT_TRUE(vormtest::waitFor([&] {
        const auto shown = x.window(tools->id);
        return shown && shown->x == 660 && shown->width > 100;
    }));
    // Both pages painted (the tools' panel is white) before the picture is taken.
    EXPECT_TRUE(x.waitForColour(window->x + 300, window->y + 300, 0xffffff));
    EXPECT_TRUE(x.waitForColour(660 + 400, 400, 0xffffff));
    screenshot(x, "devtools-640x480");

    // A second "Show" raises the open window instead of opening another.
    rightClick(*window);
    ASSERT_TRUE(x.waitForPopup(true));
    x.typeKey("s");
    ASSERT_TRUE(x.waitForPopup(false));
    ASSERT_TRUE(vormtest::waitFor([] {
        const std::string log = browserLog();
        return log.find("NativeClient::ShowDevTools") != log.rfind("NativeClient::ShowDevTools");
    }));
    int shown = 0;
    for (const auto& each : x.windows()) shown += each.title == "DevTools";
    EXPECT_EQ(shown, 1);

    rightClick(*window);
    ASSERT_TRUE(x.waitForPopup(true));
    x.typeKey("c");
    EXPECT_TRUE(vormtest::waitFor([&] { return !x.window(tools->id); })) << browserLog();

    // "&Inspect Element" opens the tools again; closing the main window closes both.
    rightClick(*window);
    ASSERT_TRUE(x.waitForPopup(true));
    x.typeKey("i");
    ASSERT_TRUE(x.waitForWindow("DevTools")) << browserLog();
    x.requestClose(window->id);
    EXPECT_EQ(client.waitForExit(), std::optional<int>(0)) << browserLog();
    EXPECT_FALSE(x.waitForWindow("DevTools", std::chrono::milliseconds(0)));
}

TEST_F(DevToolsWindowTest, AtTheDefaultSizeTheToolsOpenInAWindowOfTheirOwn) {
    // 1024x768 is wide and tall enough for the engine to offer to dock the tools in the page.
    writeRegistry(true);
    ClientProcess client({"--url=" + writePage(pages.path(), "menu.html", Page), "--enable-debugging",
                          "--windowsize=1024,768", "--windowpos=0,0"});
    const auto window = x.waitForWindow("Vorm Menu Test");
    ASSERT_TRUE(window) << browserLog();
    ASSERT_TRUE(x.waitForColour(window->x + 300, window->y + 300, 0xe0f0e0));
    const auto openTools = [&](const std::string& key, const std::string& picture) {
        rightClick(*window);
        EXPECT_TRUE(x.waitForPopup(true)) << browserLog();
        x.typeKey(key);
        const auto tools = x.waitForWindow("DevTools");
        if (!tools) return tools;
        // Below the page's right part, so that the page stays in reach of the pointer.
        x.move(tools->id, 500, 400);
        EXPECT_TRUE(vormtest::waitFor([&] {
            const auto shown = x.window(tools->id);
            return shown && shown->x == 500 && shown->width > 100;
        }));
        EXPECT_TRUE(x.waitForColour(500 + 400, 400 + 300, 0xffffff));
        // The page keeps its whole window: nothing is docked into it.
        EXPECT_TRUE(x.waitForColour(window->x + 300, window->y + 700, 0xe0f0e0));
        screenshot(x, picture);
        return tools;
    };

    const auto shown = openTools("s", "devtools-1024x768");
    ASSERT_TRUE(shown) << browserLog();
    rightClick(*window);
    ASSERT_TRUE(x.waitForPopup(true));
    x.typeKey("c");
    ASSERT_TRUE(vormtest::waitFor([&] { return !x.window(shown->id); })) << browserLog();

    ASSERT_TRUE(openTools("i", "inspect-element-1024x768")) << browserLog();
    x.requestClose(window->id);
    EXPECT_EQ(client.waitForExit(), std::optional<int>(0)) << browserLog();
    EXPECT_FALSE(x.waitForWindow("DevTools", std::chrono::milliseconds(0)));
}

}  // namespace

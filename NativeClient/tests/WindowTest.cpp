// The built program under Xvfb: window, switches, caption, exit handshake, error page, developer
// mode and logs, checked from outside through the X server and the log files.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <signal.h>
#include <unistd.h>

#include "NativeClient/tests/ClientProcess.h"
#include "NativeClient/tests/LoopbackServer.h"
#include "testsupport/TestEnv.h"
#include "testsupport/XProbe.h"

using namespace nctest;
using vormtest::XProbe;

namespace {

// The user closes the window and the program ends with exit code 0.
void closeAndExpectExit(XProbe& x, ClientProcess& client, Window window) {
    x.requestClose(window);
    EXPECT_EQ(client.waitForExit(), std::optional<int>(0));
}

class WindowTest : public ::testing::Test {
protected:
    vormtest::TempDir pages;
    XProbe x;
};

TEST_F(WindowTest, WindowOpensAsAskedAndClosesWithoutAPageFunction) {
    writeRegistry(true);
    const std::string page = writePage(pages.path(), "page.html",
                                       "<!DOCTYPE html><html><head><title>Vorm Window Test</title></head>"
                                       "<body style='background:#dde8ff;font-family:DejaVu Sans'>"
                                       "<h1>Window test page</h1><script>console.warn('page warned');</script>"
                                       "</body></html>");
    ClientProcess client({"--url=" + page, "--windowsize=800,600", "--windowpos=10,20", "--ontop", "--disable-border",
                          "--disable-titlebar", "--username=fritz", "--password=ge heim"});
    auto window = x.waitForWindow("Vorm Window Test");  // the caption follows the page title
    ASSERT_TRUE(window) << browserLog();
    EXPECT_TRUE(x.waitForColour(window->x + 400, window->y + 500, 0xdde8ff));
    // The icon comes with a caption change, which the paint does not wait for.
    const Window id = window->id;
    const std::vector<int> iconSizes{16, 32, 48, 256};
    EXPECT_TRUE(vormtest::waitFor([&] {
        window = x.window(id);
        return window && window->iconSizes == iconSizes;
    })) << (window ? ::testing::PrintToString(window->iconSizes) : "no window");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->x, 10);
    EXPECT_EQ(window->y, 20);
    EXPECT_EQ(window->width, 800);
    EXPECT_EQ(window->height, 600);
    EXPECT_TRUE(window->hasState("_NET_WM_STATE_ABOVE"));
    EXPECT_FALSE(window->hasState("_NET_WM_STATE_FULLSCREEN"));
    EXPECT_TRUE(window->fixedSize);     // no sizing border
    EXPECT_FALSE(window->decorated());  // no title bar
    screenshot(x, "window");
    EXPECT_TRUE(
        vormtest::waitFor([] { return contains(browserLog(), "NativeClient::OnConsoleMessage:page warned: "); }));

    closeAndExpectExit(x, client, window->id);
    const std::string log = browserLog();
    // The program's path as the command line names it: quoted when it holds a blank.
    const std::string program = VORM_NATIVE_CLIENT;
    const std::string word = program.find(' ') == std::string::npos ? program : '"' + program + '"';
    EXPECT_TRUE(contains(log, "WinMain:" + word + " --url=" + page)) << log;
    EXPECT_TRUE(contains(log, "--username=fritz --password=********"));
    EXPECT_FALSE(contains(log, "heim"));
    EXPECT_TRUE(contains(log, "Browser::OnContextInitialized:Opening URL " + page));
    EXPECT_TRUE(contains(log, "NativeClient::DoClose:Exit prevented; notifying renderer."));
    EXPECT_TRUE(contains(log, "NativeClient::OnProcessMessageReceived:Exit received"));
    EXPECT_TRUE(contains(log, "NativeClient::DoClose:Exit is allowed"));
    EXPECT_TRUE(contains(log, "WinMain.cpp:") && contains(log, ":WinMain:Exit"));
    const std::string render = rendererLog();
    EXPECT_TRUE(contains(render, "--type=renderer")) << render;
    EXPECT_FALSE(contains(render, "heim"));
    EXPECT_TRUE(contains(render, "Renderer::OnProcessMessageReceived:Exit received"));
    EXPECT_TRUE(contains(render, "Exit callback could not be called: ")) << render;
}

TEST_F(WindowTest, FullscreenWindowAndThePageDecidesWhenToExit) {
    writeRegistry(true);
    // The page agrees at the second request only.
    const std::string page = writePage(pages.path(), "exit.html", R"(<!DOCTYPE html><html><head>
<title>Vorm Exit Test</title></head><body style="background:#ffe8c8"><h1>Exit test</h1><script>
var asked = 0;
VormHost.Response = function (answer) { window.lastAnswer = answer; };
function VormHostExitRequest() {
  asked += 1;
  document.title = "Asked " + asked;
  if (asked === 2) VormHost.Request(JSON.stringify({id: 9, request: "Exit", parameters: {}}));
}
</script></body></html>)");
    ClientProcess client({"--url=" + page, "--fullscreen", "--disable-titlebar", "--windowsize=300,200"});
    const auto window = x.waitForWindow("Vorm Exit Test");
    ASSERT_TRUE(window) << browserLog();
    int width = 0, height = 0;
    x.screenSize(width, height);
    EXPECT_EQ(window->x, 0);
    EXPECT_EQ(window->y, 0);
    EXPECT_EQ(window->width, width);
    EXPECT_EQ(window->height, height);
    EXPECT_TRUE(window->hasState("_NET_WM_STATE_FULLSCREEN"));
    EXPECT_FALSE(window->decorated());

    x.requestClose(window->id);
    ASSERT_TRUE(x.waitForWindow("Asked 1")) << rendererLog();
    EXPECT_TRUE(client.running());  // the page has not agreed: the window stays
    EXPECT_TRUE(x.waitForColour(width - 5, height - 5, 0xffe8c8));
    screenshot(x, "fullscreen");
    x.requestClose(window->id);
    EXPECT_EQ(client.waitForExit(), std::optional<int>(0)) << browserLog();
    const std::string log = browserLog();
    size_t prevented = 0;
    for (size_t at = log.find("Exit prevented"); at != std::string::npos; at = log.find("Exit prevented", at + 1))
        ++prevented;
    EXPECT_EQ(prevented, 2u);
    EXPECT_TRUE(contains(log, "Select fullscreen"));
    EXPECT_TRUE(contains(rendererLog(), "HostExtension::Request:Exit"));
}

TEST_F(WindowTest, LoadErrorsShowTheErrorPageAndRetryLoadsTheFailedAddress) {
    writeRegistry(true);
    LoopbackServer server;
    const std::string refused = "http://127.0.0.1:" + std::to_string(LoopbackServer::refusedPort()) + "/app/";
    server.route("/flaky", 404, "<html><head><title>Missing</title></head><body>missing</body></html>");
    ClientProcess client({"--url=" + server.url("/flaky"), "--windowsize=900,600", "--windowpos=0,0"});
    auto window = x.waitForWindow("Connection failed (404)");
    ASSERT_TRUE(window) << browserLog();
    EXPECT_TRUE(x.waitForColour(5, 5, 0xf2f4f8));
    screenshot(x, "error-page-404");

    // Once the address works, "Retry" loads it again; that page then moves on to a refused port.
    server.route("/flaky", 200,
                 "<html><head><title>Recovered</title></head><body style='background:#c0ffc0'>ok<script>"
                 "setTimeout(function () { location.href = '" +
                     refused +
                     "'; }, 200);"
                     "</script></body></html>");
    x.pressKey(window->id, "Return");
    auto flakyRequests = [&server] {
        const auto requests = server.requests();
        return std::count(requests.begin(), requests.end(), "/flaky");
    };
    EXPECT_TRUE(vormtest::waitFor([&] { return flakyRequests() == 2; })) << browserLog();
    window = x.waitForWindow("Connection failed (-102)");
    ASSERT_TRUE(window) << browserLog();
    EXPECT_TRUE(x.waitForColour(5, 5, 0xf2f4f8));
    screenshot(x, "error-page-refused");

    closeAndExpectExit(x, client, window->id);  // the error page has no exit function
    const std::string log = browserLog();
    EXPECT_TRUE(contains(log, "NativeClient::OnLoadEnd:HTTP Error: 404: " + server.url("/flaky")));
    EXPECT_TRUE(contains(log, "NativeClient::OnLoadError:")) << log;
    EXPECT_TRUE(contains(log, ": " + refused));
    EXPECT_TRUE(contains(log, "Retry received"));
    EXPECT_EQ(flakyRequests(), 2);
}

// Each failing sub-frame shows the error page in its place while the page stays; "Retry" from one
// of them loads the address of the last failure into the main frame.
TEST_F(WindowTest, FailingSubFramesShowTheErrorPageAndRetryLoadsTheLastFailure) {
    writeRegistry(true);
    LoopbackServer server;
    const std::string refused = "http://127.0.0.1:" + std::to_string(LoopbackServer::refusedPort()) + "/part/";
    server.route("/gone", 404, "<html><head><title>Gone</title></head><body>gone</body></html>");
    server.route("/frames", 200,
                 "<html><head><title>Frames</title><style>body { margin: 0; background: #c0c0ff; } "
                 "iframe { position: absolute; top: 0; width: 400px; height: 100%; border: 0; }</style></head><body>"
                 "<iframe style='left: 0' src='" +
                     refused +
                     "'></iframe>"
                     "<iframe style='left: 450px' src='/gone'></iframe></body></html>");
    ClientProcess client({"--url=" + server.url("/frames"), "--windowsize=900,600", "--windowpos=0,0"});
    auto window = x.waitForWindow("Frames");
    ASSERT_TRUE(window) << browserLog();
    EXPECT_TRUE(x.waitForColour(5, 5, 0xf2f4f8)) << browserLog();
    EXPECT_TRUE(x.waitForColour(455, 5, 0xf2f4f8)) << browserLog();
    EXPECT_TRUE(x.waitForColour(425, 5, 0xc0c0ff));  // the page itself between the frames
    screenshot(x, "error-page-sub-frames");
    EXPECT_EQ(x.window(window->id)->title, "Frames");

    std::string log = browserLog();
    const size_t refusedLine = log.find(": " + refused);
    const size_t goneLine = log.find("NativeClient::OnLoadEnd:HTTP Error: 404: " + server.url("/gone"));
    ASSERT_NE(refusedLine, std::string::npos) << log;
    ASSERT_NE(goneLine, std::string::npos) << log;

    server.route("/gone", 200, "<html><head><title>Recovered</title></head><body>back</body></html>");
    x.pressKey(window->id, "Tab");  // into the first frame's "Retry"
    x.pressKey(window->id, "Return");
    window = x.waitForWindow(goneLine > refusedLine ? "Recovered" : "Connection failed (-102)");
    ASSERT_TRUE(window) << browserLog() << rendererLog();
    screenshot(x, "error-page-sub-frame-retried");
    closeAndExpectExit(x, client, window->id);
    EXPECT_TRUE(contains(browserLog(), "Retry received"));
}

// Sub-frames that fail wherever the address came from, side by side in one page: frames that
// loaded and then navigate themselves to a refused port (two of them to one address), to a name
// that cannot be resolved, from inside another frame or from another origin, or to a missing page
// (of their page's origin and of another); frames that the page navigates (through the frame's
// window, through a link that targets it); a frame on a port the engine refuses, which an image
// asks for too. Each shows the error page with its code in its own place; a frame whose load the
// page replaced keeps the replacement, and the page stays.
TEST_F(WindowTest, EveryFailingSubFrameShowsTheErrorPageWhereverItsAddressCameFrom) {
    writeRegistry(true);
    std::atomic<bool> heldSeen{false}, release{false};  // outlive the server's threads
    LoopbackServer server;
    const std::string refused = "http://127.0.0.1:" + std::to_string(LoopbackServer::refusedPort());
    // A host label longer than a name may have: the resolver fails it without asking anyone.
    const std::string unknown = "http://" + std::string(64, 'a') + ".invalid/";
    const std::string restricted = "http://127.0.0.1:6000/";
    auto leavesFor = [](const std::string& colour, const std::string& url) {
        return "<html><body style='margin: 0; background: #" + colour +
               "'><script>addEventListener('load', function () { setTimeout(function () { location.href = '" + url +
               "'; }, 0); });</script></body></html>";
    };
    server.route("/stays", 200, "<html><body style='background: #c0ffc4'>stays</body></html>");
    server.route("/leaves-a", 200, leavesFor("c0ffc0", refused + "/twice/"));
    server.route("/leaves-b", 200, leavesFor("c0ffc1", refused + "/twice/"));
    server.route("/leaves-c", 200, leavesFor("c0ffc2", unknown));
    server.route("/leaves-d", 200, leavesFor("c0ffc3", "/held"));
    server.route("/leaves-e", 200, leavesFor("c0ffc5", refused + "/inner/"));
    server.route("/leaves-f", 200, leavesFor("c0ffc6", refused + "/other-origin/"));
    server.route("/leaves-g", 200, leavesFor("c0ffc8", "/gone"));
    server.route("/leaves-h", 200, leavesFor("c0ffc9", "/gone"));
    server.route("/gone", 404, "<html><body style='background: #ff0000'>gone</body></html>");
    // The frame's load is held until the page has replaced it: aborted, no error page.
    server.route("/held", [&](const std::string&) {
        heldSeen = true;
        vormtest::waitFor([&] { return release.load(); });
        return LoopbackServer::Answer{200, "", "<html><body>late</body></html>"};
    });
    server.route("/held-seen", [&](const std::string&) {
        return LoopbackServer::Answer{200, "", heldSeen ? "yes" : "no"};
    });
    server.route("/replacement", 200, "<html><body style='background: #ffe0c0'>replacement</body></html>");
    server.route("/outer", 200,
                 "<html><body style='margin: 0; background: #c0ffc7'><iframe src='/leaves-e' "
                 "style='border: 0; width: 140px; height: 150px'></iframe></body></html>");

    struct Frame {
        std::string source;
        unsigned long colour;   // at the frame's top left corner in the end
        std::string errorPage;  // the line of its error page; empty for none
    };
    const unsigned long ErrorPage = 0xf2f4f8;
    const std::vector<Frame> frames = {
        {"/leaves-a", ErrorPage, "Error page, code -102: " + refused + "/twice/"},
        {"/leaves-b", ErrorPage, "Error page, code -102: " + refused + "/twice/"},
        {"/leaves-c", ErrorPage, "Error page, code -105: " + unknown},
        {restricted, ErrorPage, "Error page, code -2: " + restricted},  // the code of the engine's refusal
        {"/leaves-d", 0xffe0c0, ""},
        {"/outer", ErrorPage, "Error page, code -102: " + refused + "/inner/"},
        {server.url("localhost", "/leaves-f"), ErrorPage, "Error page, code -102: " + refused + "/other-origin/"},
        {"/stays", ErrorPage, "Error page, code -102: " + refused + "/by-window/"},
        {"/stays", ErrorPage, "Error page, code -102: " + refused + "/by-link/"},
        {"/leaves-g", ErrorPage, "Error page, code 404: " + server.url("/gone")},
        {server.url("localhost", "/leaves-h"), ErrorPage, "Error page, code 404: " + server.url("localhost", "/gone")},
    };
    // Two rows of six.
    auto left = [](size_t i) { return static_cast<int>(i % 6) * 150; };
    auto top = [](size_t i) { return static_cast<int>(i / 6) * 300; };
    std::string elements = "<img src='" + restricted + "'><a id='link' target='f8' href='" + refused + "/by-link/'></a>";
    for (size_t i = 0; i < frames.size(); ++i)
        elements += "<iframe id='f" + std::to_string(i) + "' name='f" + std::to_string(i) + "' style='left: " +
                    std::to_string(left(i)) + "px; top: " + std::to_string(top(i)) + "px' src='" + frames[i].source +
                    "'></iframe>";
    server.route("/frames", 200,
                 "<html><head><title>Frames</title><style>body { margin: 0; background: #c0c0ff; } "
                 "iframe { position: absolute; width: 140px; height: 290px; border: 0; }</style></head><body>" +
                     elements + R"(<script>
addEventListener('load', function () { setTimeout(function () {
    document.getElementById('f7').contentWindow.location.href = ')" +
                     refused + R"(/by-window/';
    document.getElementById('link').click();
}, 0); });
(function poll() {
    fetch('/held-seen').then(function (r) { return r.text(); }).then(function (seen) {
        if (seen === 'yes') document.getElementById('f4').src = '/replacement'; else setTimeout(poll, 50);
    }).catch(function () { setTimeout(poll, 50); });
})();
</script></body></html>)");
    ClientProcess client({"--url=" + server.url("/frames"), "--windowsize=900,600", "--windowpos=0,0"});
    const auto window = x.waitForWindow("Frames");
    ASSERT_TRUE(window) << browserLog();
    // What the server was asked, in order: tells which step of a frame's way did not come.
    auto asked = [&server] {
        std::string text = "server asked:";
        for (const std::string& path : server.requests()) text += " " + path;
        return text + "\n";
    };
    // Above the error page's box and its shadow.
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_TRUE(x.waitForColour(left(i) + 5, top(i) + 2, frames[i].colour))
            << i << "\n" << asked() << browserLog() << rendererLog();
    EXPECT_TRUE(x.waitForColour(left(5) + 5, top(5) + 250, 0xc0ffc7));  // the frame around the one that failed stays
    EXPECT_TRUE(x.waitForColour(145, 5, 0xc0c0ff));                     // the page itself between the frames
    screenshot(x, "error-page-navigated-sub-frames");
    release = true;
    EXPECT_EQ(x.window(window->id)->title, "Frames");

    closeAndExpectExit(x, client, window->id);
    const std::string log = browserLog();
    auto count = [&log](const std::string& part) {
        size_t n = 0;
        for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) ++n;
        return n;
    };
    for (const Frame& frame : frames) {
        if (frame.errorPage.empty()) continue;
        const auto shown = std::count_if(frames.begin(), frames.end(),
                                         [&](const Frame& other) { return other.errorPage == frame.errorPage; });
        EXPECT_EQ(count(frame.errorPage), static_cast<size_t>(shown)) << frame.source << "\n" << log;
    }
    EXPECT_TRUE(contains(log, ": " + server.url("/held"))) << log;  // aborted: logged only
    EXPECT_FALSE(contains(log, "Error page, code -3")) << log;
    EXPECT_FALSE(contains(rendererLog(), "No frame shows")) << rendererLog();
}

// Local files reach frames of network pages only when the program itself loads them there: a page
// that points a frame at another local file gets the error page in its place.
TEST_F(WindowTest, PagesCannotShowOtherLocalFilesInTheirFrames) {
    writeRegistry(true);
    LoopbackServer server;
    const std::string secret =
        writePage(pages.path(), "secret.html", "<body style='background: #ff0000'>secret</body>");
    const std::string viaScheme = "vorm-local-file:" + secret.substr(std::string("file:").size());
    server.route("/peek", 200,
                 "<html><head><title>Peek</title><style>body { margin: 0; background: #c0c0ff; } "
                 "iframe { position: absolute; top: 0; left: 0; width: 400px; height: 100%; border: 0; }</style>"
                 "</head><body><iframe src='" +
                     viaScheme + "'></iframe></body></html>");
    ClientProcess client({"--url=" + server.url("/peek"), "--windowsize=900,600", "--windowpos=0,0"});
    auto window = x.waitForWindow("Peek");
    ASSERT_TRUE(window) << browserLog();
    EXPECT_TRUE(x.waitForColour(5, 5, 0xf2f4f8)) << browserLog();
    closeAndExpectExit(x, client, window->id);
    EXPECT_TRUE(contains(browserLog(), "Not a file of this program: " + viaScheme)) << browserLog();
}

TEST_F(WindowTest, DeveloperModeDecidesOverUrlAndVersion) {
    // Normal mode: "url" and "version" do nothing; the role picks the training page and its hint.
    writeRegistry(false);
    const std::string page = writePage(pages.path(), "dev.html", R"(<!DOCTYPE html><html><head><script>
VormHost.Response = function (answer) { window.versions = answer.value; };
VormHost.Request(JSON.stringify({id: 1, request: "GetVersions", parameters: {}}));
document.title = "Developer " + navigator.userAgent.split(" ").pop() + " " + window.versions[0].number;
</script></head><body>developer page</body></html>)");
    {
        ClientProcess client({"--url=" + page, "--version=9.9", "--role=tC"});
        const auto window = x.waitForWindow("Training ?kc_idp_hint=oidc VormNativeClient");
        ASSERT_TRUE(window) << browserLog();
        closeAndExpectExit(x, client, window->id);
        EXPECT_FALSE(contains(browserLog(), "9.9") && !contains(browserLog(), "--version=9.9"));
        EXPECT_TRUE(contains(browserLog(), "WinMain:Developer mode off: Registry key not found")) << browserLog();
    }
    // Developer mode: the page given, the version in the user agent and in the version list.
    // Without the title bar the window keeps its sizing border.
    writeRegistry(true);
    {
        ClientProcess client({"--url=" + page, "--version=1.2.3", "--role=t", "--disable-titlebar"});
        const auto window = x.waitForWindow("Developer VormNativeClient/1.2.3 1.2.3");
        ASSERT_TRUE(window) << browserLog() << rendererLog();
        constexpr unsigned long Border = 2, Sizing = 4, Title = 8;  // Motif decoration bits
        EXPECT_TRUE(window->hasMotifHints);
        EXPECT_EQ(window->motifDecorations & (Border | Sizing | Title), Border | Sizing);
        EXPECT_FALSE(window->fixedSize);
        closeAndExpectExit(x, client, window->id);
    }
    EXPECT_FALSE(contains(browserLog(), "Developer mode off"));
}

TEST_F(WindowTest, WindowClosesWhenThePagesProcessIsGone) {
    writeRegistry(true);
    // A page that never agrees to close.
    const std::string page = writePage(pages.path(), "stuck.html",
                                       "<html><head><title>Vorm Stuck Test</title><script>"
                                       "function VormHostExitRequest() { document.title = 'Still here'; }"
                                       "</script></head><body>stuck</body></html>");
    ClientProcess client({"--url=" + page});
    auto window = x.waitForWindow("Vorm Stuck Test");
    ASSERT_TRUE(window) << browserLog();
    x.requestClose(window->id);
    ASSERT_TRUE(x.waitForWindow("Still here"));
    EXPECT_TRUE(client.running());
    // Nobody can answer any more: the next close goes through.
    EXPECT_GE(killChildProcesses(client.pid(), "WebKitWebProces"), 1);
    ASSERT_TRUE(vormtest::waitFor([] { return contains(browserLog(), "OnRenderProcessTerminated"); }));
    closeAndExpectExit(x, client, window->id);
}

// A page that answers keeps its window as long as it likes; once it hangs in an endless script,
// a close request ends the page after a few seconds and the window closes.
TEST_F(WindowTest, AWindowWhosePageHangsStillCloses) {
    writeRegistry(true);
    // The first request is kept off, and the page goes on answering past the hang timeout; the
    // second one never returns.
    const std::string page = writePage(pages.path(), "hang.html",
                                       "<html><head><title>Vorm Hang Test</title><script>"
                                       "var asked = 0;"
                                       "function VormHostExitRequest() {"
                                       "  if (++asked > 1) for (;;) {}"
                                       "  document.title = 'Kept';"
                                       "  setTimeout(function () { document.title = 'Kept a while'; }, 8000);"
                                       "}</script></head><body>hang</body></html>");
    ClientProcess client({"--url=" + page});
    auto window = x.waitForWindow("Vorm Hang Test");
    ASSERT_TRUE(window) << browserLog();
    x.requestClose(window->id);
    ASSERT_TRUE(x.waitForWindow("Kept a while")) << browserLog();
    EXPECT_TRUE(client.running());
    EXPECT_FALSE(contains(browserLog(), "does not answer")) << browserLog();

    x.requestClose(window->id);
    EXPECT_EQ(client.waitForExit(), std::optional<int>(0)) << browserLog();
    const std::string log = browserLog();
    EXPECT_TRUE(contains(log,
                         "NativeClient::OnRenderProcessUnresponsive:The page does not answer the close request "
                         "(its process hangs); ending the page and closing the window"))
        << log;
    EXPECT_FALSE(contains(log, "The page answers again")) << log;
}

// A page that hangs after the user answered its dialog (the close request comes later): the
// dialog does not hold off the end of the page.
TEST_F(WindowTest, AWindowWhosePageHangsAfterADialogStillCloses) {
    writeRegistry(true);
    const std::string page =
        writePage(pages.path(), "dialog-hang.html",
                  "<html><head><title>Vorm Dialog Hang Test</title></head><body>hang<script>"
                  "setTimeout(function () {"
                  "  console.log('RESULT hang asking END'); alert('Go on?');"
                  "  setTimeout(function () { console.log('RESULT hang looping END'); for (;;) {} }, 0);"
                  "}, 0);</script></body></html>");
    ClientProcess client({"--url=" + page});
    auto window = x.waitForWindow("Vorm Dialog Hang Test");
    ASSERT_TRUE(window) << browserLog();
    ASSERT_TRUE(waitForResult("hang")) << browserLog();
    // The user answers the dialog once it has come (until then, the key goes to the page).
    ASSERT_TRUE(vormtest::waitFor([&] {
        x.pressKey(window->id, "Return");
        return contains(browserLog(), "RESULT hang looping END");
    })) << browserLog();
    x.requestClose(window->id);
    EXPECT_EQ(client.waitForExit(), std::optional<int>(0)) << browserLog();
    EXPECT_TRUE(contains(browserLog(), "The page does not answer the close request (its process hangs)"))
        << browserLog();
}

TEST(WindowStart, FailuresEndTheProgramWithTheirCodes) {
    // No display: no window could ever end the loop. The terminal learns why.
    {
        vormtest::TempDir dir;
        const std::string err = (dir / "stderr").string();
        ClientProcess client({"--windowsize=10,10"}, {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}}, "",
                             VORM_NATIVE_CLIENT, err);
        EXPECT_EQ(client.waitForExit(), std::optional<int>(2));
        EXPECT_TRUE(contains(browserLog(), "WinMain:Failed to initialise CEF!"));
        const std::string said = vormtest::readFile(err);
        EXPECT_TRUE(contains(said, "No display: neither DISPLAY nor WAYLAND_DISPLAY is set\n")) << said;
        EXPECT_TRUE(contains(said, "VormNativeClient: Failed to initialise CEF!\n")) << said;
    }
    // The log folder cannot be made: standard output still says "Failed to initialise." (no line end),
    // and the terminal learns which folder and why, on a line of its own.
    vormtest::TempDir dir;
    vormtest::writeFile(dir / "file", "x");
    vormtest::writeFile(dir / "plain/Harlund/Vorm", "x");
    std::filesystem::create_directories(dir / "foreign/Harlund");
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown((dir / "foreign/Harlund").c_str(), 65534, 65534), 0);
    }
    const std::string tooLong(300, 'n');
    const struct {
        std::string temp, reason;
    } unusable[] = {
        {(dir / "file").string(), (dir / "file").string() + " is not a folder"},
        {(dir / "file/below").string(), (dir / "file").string() + " is not a folder"},
        {(dir / "plain").string(), (dir / "plain/Harlund/Vorm").string() + " is not a folder"},
        {(dir / "foreign").string(), (dir / "foreign/Harlund").string() + " belongs to another user"},
        {(dir / tooLong).string(), (dir / tooLong).string() + ": File name too long"},
    };
    for (const auto& c : unusable) {
        if (!root && contains(c.temp, "foreign")) continue;  // only root can give a folder away
        const std::string out = (dir / "stdout").string(), err = (dir / "stderr").string();
        ClientProcess client({}, {{"TMPDIR", c.temp}, {"TEMP", c.temp}}, out, VORM_NATIVE_CLIENT, err);
        EXPECT_EQ(client.waitForExit(), std::optional<int>(1)) << c.temp;
        EXPECT_EQ(vormtest::readFile(err), "VormNativeClient: Failed to initialise: cannot make the log folder " +
                                               c.temp + "/Harlund/Vorm/NativeClient/: " + c.reason + "\n");
        EXPECT_EQ(vormtest::readFile(out), "Failed to initialise.") << c.temp;
    }
}

// A copy of the program without its render library still starts, says what is missing, and
// closes when asked, as no page can answer.
TEST(WindowStart, AStartWithoutTheRenderLibrarySaysSo) {
    writeRegistry(true);
    ClientInstall install(false);
    vormtest::TempDir dir;
    const std::string err = (dir / "stderr").string();
    const std::string page = writePage(dir.path(), "bare.html", "<title>Bare</title>");
    ClientProcess client({"--url=" + page}, {}, "", install.program(), err);
    const std::string missing = "No render library in " + (install.folder() / "VormNativeClient-render").string() +
                                ": pages get no page objects";
    EXPECT_TRUE(vormtest::waitFor([&] { return contains(vormtest::readFile(err), "VormNativeClient: " + missing); }))
        << vormtest::readFile(err);
    EXPECT_TRUE(contains(browserLog(), "WinMain:" + missing)) << browserLog();
    XProbe x;
    const auto window = x.waitForWindow("Bare");
    ASSERT_TRUE(window) << browserLog();
    x.requestClose(window->id);
    EXPECT_EQ(client.waitForExit(), std::optional<int>(0)) << browserLog();
    EXPECT_FALSE(contains(browserLog(), "does not answer")) << browserLog();  // allowed at once, not given up on
}

}  // namespace

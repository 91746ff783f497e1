// Under Xvfb, through the real web client: a page asks KydExtension, named by a manifest, to hide
// the client's window and to show it again.
#include <gtest/gtest.h>

#include <string>

#include "outside/Valdex/Valdex.h"  // before Xlib.h, whose macros clash with its names

#include "NativeClient/tests/ClientProcess.h"
#include "NativeClient/tests/LoopbackServer.h"
#include "testsupport/TestEnv.h"
#include "testsupport/XProbe.h"

namespace {

using namespace nctest;
using vormtest::XProbe;

// Page and test take turns: the page waits at a path the server does not yet serve, and the test
// adds that route once it has checked the window. Results come back as console lines that
// waitForResult picks up by tag. The server is declared before the client, so it is destroyed
// after it.
TEST(ClientWindowState, ThePageHidesAndShowsTheClientsWindow) {
    writeRegistry(true);
    LoopbackServer server;
    XProbe x;
    ClientInstall install;
    // The extension's path goes into the JSON as it stands, so it must hold no quote or backslash.
    install.writeManifest("Kyd.json", R"({"name": "Kyd", "description": "Customer extension", "path": ")" +
                                          std::string(KYD_EXTENSION) + R"(", "type": "stdio"})");
    server.route("/vorm-extension.js", 200, vormtest::readFile(VORM_NC_WWW "/vorm-extension.js"));
    // state() resolves to the reply's type but, on a rejected call, to its value, so a failure
    // shows up in the comparison below instead of leaving the test to wait for a result.
    server.route("/window.html", 200, R"(<!DOCTYPE html><html><head><meta charset="utf-8">
<title>Window state</title><script src="/vorm-extension.js"></script><script>
function result(tag, value) { console.log("RESULT " + tag + " " + JSON.stringify(value) + " END"); }
function waitForGo(path) {
  return new Promise(function (resolve) {
    (function poll() {
      fetch(path).then(function (r) { if (r.ok) resolve(); else setTimeout(poll, 100); },
                        function () { setTimeout(poll, 100); });
    })();
  });
}
var link = new VormExtension.Link(Kyd);
function state(n) { return link.call("ChangeWindowState", {windowState: n}).then(function (m) { return m.type; },
                                                                                 function (m) { return m.value; }); }
waitForGo("/go").then(function () { return state(0); }).then(function (t) {
  result("hidden", t);
  return waitForGo("/go2");
}).then(function () { return state(5); }).then(function (t) { result("shown", t); });
</script></head><body><h2>Window state</h2></body></html>)");
    ClientProcess client({"--url=" + server.url("/window.html"), "--windowsize=600,400"}, {}, "", install.program());

    const auto window = x.waitForWindow("Window state");
    ASSERT_TRUE(window);
    // Added only once the window has been seen; hidden earlier, it might never be found by its
    // title.
    server.route("/go", 200, "go");
    const auto hidden = waitForResult("hidden");
    ASSERT_TRUE(hidden) << browserLog() << rendererLog();
    EXPECT_EQ(*hidden, "\"Success\"");
    EXPECT_FALSE(x.window(window->id)) << "the window is still mapped";  // the probe lists mapped windows
    // Releases the second call only after the check above, since the window could otherwise be
    // mapped again before the probe looks.
    server.route("/go2", 200, "go");
    const auto shown = waitForResult("shown");
    ASSERT_TRUE(shown);
    EXPECT_EQ(*shown, "\"Success\"");
    // Looked up by the id found at the start, so the same window must come back, not a new one
    // with the same title.
    const auto after = x.window(window->id);
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->mapped);
    x.requestClose(window->id);
    EXPECT_EQ(client.waitForExit(), std::optional<int>(0));
}

}  // namespace

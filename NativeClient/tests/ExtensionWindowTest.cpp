// Page objects in the built program under Xvfb: "VormHost", the real VormRuntime named by a
// manifest beside a private copy of the program, and manifests that are broken or refused.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "outside/Valdex/Valdex.h"  // before Xlib.h, whose macros clash with its names

#include "NativeClient/tests/ClientProcess.h"
#include "NativeClient/tests/LoopbackServer.h"
#include "testsupport/TestEnv.h"
#include "testsupport/XProbe.h"

using namespace nctest;
using vormtest::XProbe;

namespace {

COtxValue member(const COtxValue& map, const std::string& key) { return OTX::GetParameter(map, key, 0); }
std::string text(const COtxValue& map, const std::string& key) { return member(map, key).ToString().String(); }

// A page served from the loopback server with the extension script and a result helper; the
// test lets it go on by routing "/go" paths.
class ExtensionWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeRegistry(true);
        server.route("/vorm-extension.js", 200, vormtest::readFile(VORM_NC_WWW "/vorm-extension.js"));
    }
    std::string page(const std::string& path, const std::string& title, const std::string& script) {
        server.route(path, 200,
                     R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>)" + title +
                         R"(</title><script src="/vorm-extension.js"></script><script>
function result(tag, value) { console.log("RESULT " + tag + " " + JSON.stringify(value) + " END"); }
function show(text) { var p = document.createElement("pre"); p.textContent = text; document.body.appendChild(p); }
function waitForGo(path) {
  return new Promise(function (resolve) {
    (function poll() {
      fetch(path).then(function (r) { if (r.ok) resolve(); else setTimeout(poll, 100); },
                       function () { setTimeout(poll, 100); });
    })();
  });
}
</script></head><body style="background:#eef6ee;font-family:DejaVu Sans"><h2>)" +
                         title + "</h2><script>" + script + "</script></body></html>");
        return server.url(path);
    }
    COtxValue result(const std::string& tag, int count = 1) {
        const auto found = waitForResult(tag, count);
        EXPECT_TRUE(found) << tag << "\n" << browserLog() << rendererLog();
        return found ? OTX::FromJSON(*found) : COtxValue();
    }

    LoopbackServer server;
    XProbe x;
    ClientInstall install;
};

TEST_F(ExtensionWindowTest, HostObjectAnswersBeforeRequestReturnsAndOpensOnlyWebAddresses) {
    vormtest::TempDir bin;
    const std::string record = (bin / "opened").string();
    vormtest::writeFile(bin / "xdg-open", "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" + record + "'\n");
    ASSERT_EQ(::chmod((bin / "xdg-open").c_str(), 0755), 0);
    const std::string url = "https://example.invalid/a b?q='1'\";touch x";
    const std::string start = page("/host.html", "Host object",
                                   R"JS(
var answer = null;
VormHost.Response = function (m) { answer = m; };
function ask(request) { answer = null; var returned = VormHost.Request(JSON.stringify(request)); return {returned: returned, answer: answer}; }
result("versions", {call: ask({id: 7, request: "GetVersions", parameters: {}}), protocol: VormHost.protocol,
                    initialise: VormHost.Initialise("anything")});
result("browser", [
  ask({id: 1, request: "OpenDefaultBrowser", parameters: {URL: "file:///etc/passwd"}}),
  ask({id: 2, request: "OpenDefaultBrowser", parameters: {URL: "HTTPS://example.invalid/"}}),
  ask({id: 3, request: "OpenDefaultBrowser", parameters: {URL: "javascript:alert(1)"}}),
  ask({id: 4, request: "OpenDefaultBrowser", parameters: {URL: )JS" +
                                       COtxValue(COtxString(url)).ToJSON().String() + R"JS(}})]);
answer = null;
result("nonstring", {returned: String(VormHost.Request(5)), answer: answer === null});
show("Host object answered");
)JS");
    const char* path = std::getenv("PATH");
    ClientProcess client({"--url=" + start, "--windowsize=700,500"}, {{"PATH", bin.path().string() + ":" + path}}, "",
                         install.program());

    const COtxValue versions = result("versions");
    const COtxValue call = member(versions, "call");
    EXPECT_EQ(member(call, "returned"), COtxBool(true));
    const COtxValue answer = member(call, "answer");  // already there when Request returned
    EXPECT_EQ(text(answer, "id"), "7");
    EXPECT_EQ(text(answer, "response"), "GetVersions");
    EXPECT_EQ(text(answer, "type"), "Success");
    ASSERT_EQ(member(answer, "value").List().size(), 4u);
    EXPECT_EQ(text(member(answer, "value").List()[1], "name"), "VormNativeClient");
    EXPECT_EQ(text(versions, "protocol"), "V1");
    EXPECT_EQ(member(versions, "initialise"), COtxBool(true));

    const COtxValue browser = result("browser");
    ASSERT_EQ(browser.List().size(), 4u);
    for (size_t i = 0; i < 3; ++i) {
        const COtxValue refused = member(browser.List()[i], "answer");
        EXPECT_EQ(text(refused, "type"), "Fail");
        EXPECT_EQ(text(refused, "value"), "Invalid URL");
    }
    const COtxValue opened = member(browser.List()[3], "answer");
    EXPECT_EQ(text(opened, "type"), "Success");
    EXPECT_EQ(text(opened, "value"), "Open default browser requested successfully");
    const auto recorded = [&] { return ::access(record.c_str(), R_OK) == 0 ? vormtest::readFile(record) : ""; };
    EXPECT_TRUE(vormtest::waitFor([&] { return recorded() == "1|" + url + "\n"; })) << recorded();

    const COtxValue nonString = result("nonstring");
    EXPECT_EQ(text(nonString, "returned"), "undefined");
    EXPECT_EQ(member(nonString, "answer"), COtxBool(true));
    EXPECT_TRUE(contains(rendererLog(), "VormHost: Invalid request format"));

    const auto window = x.waitForWindow("Host object");
    ASSERT_TRUE(window);
    x.requestClose(window->id);
    EXPECT_EQ(client.waitForExit(), std::optional<int>(0));
    EXPECT_EQ(recorded(), "1|" + url + "\n");  // opened once, the refused addresses never
}

TEST_F(ExtensionWindowTest, RuntimeAnswersChunkedRequestsRestartsAndEndsWithTheWindow) {
    const std::string marker = "nc-runtime-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand());
    install.writeManifest("Runtime.json", R"({"name": "Runtime", "description": "Sequence runtime", "path": ")" +
                                              std::string(VORM_RUNTIME) + R"(", "type": "stdio",
        "parameters": ["develop", "docroot", "logpath", "clearlogs"]})");
    const std::string docroot = "/doc root \" --waitfordebugger \"";
    const std::string start =
        page("/runtime.html", "Runtime extension",
             R"(
var link = new VormExtension.Link(Runtime);
var options = {develop: "", clearlogs: "", docroot: )" +
                 COtxValue(COtxString(docroot)).ToJSON().String() + R"(, logpath: ")" + marker + R"(", other: "x"};
result("initialised", {protocol: Runtime.protocol, returned: Runtime.Initialise(JSON.stringify(options))});
var exits = 0;
link.onExit = function () {
  exits += 1;
  result("exit", exits);
  show("The runtime ended; asking again");
  link.call("GetVersions", {}).then(function (m) {
    show("Runtime restarted: " + m.type);
    document.title = "Runtime restarted";
    result("restarted", m.type);
  });
};
waitForGo("/go").then(function () {
  var progress = [], before = link.envelopesSent;
  show("Sending a 2 MB request");
  link.call("GetLog", {subSystem: "APP", logEntries: 1, logLength: -1, clear: false, padding: "p".repeat(2 * 1024 * 1024)},
            function (m) { progress.push(m.type + ":" + m.value); })
    .then(function (m) {
      result("getlog", {envelopes: link.envelopesSent - before, progress: progress, final: m.type + ":" + m.value});
      show(progress.length + " progress responses, then " + m.type);
    }, function (m) { result("getlog", {failed: m}); });
});
)");
    ClientProcess client({"--url=" + start, "--windowsize=800,600", "--windowpos=0,0"}, {}, "", install.program());

    const COtxValue initialised = result("initialised");
    EXPECT_EQ(text(initialised, "protocol"), "V2");
    EXPECT_EQ(member(initialised, "returned"), COtxBool(true));
    EXPECT_TRUE(processesWithArgument(marker).empty());  // Initialise starts nothing
    server.route("/go", 200, "go");

    const COtxValue getLog = result("getlog");
    EXPECT_GE(member(getLog, "envelopes").Int(), 5);  // 2 MB in pieces of at most 512 KiB
    EXPECT_EQ(text(getLog, "final"), "Success:GetLog");
    // The start-up lines of the runtime, one "Progress" each, in the order written.
    std::vector<std::string> wanted{"docRoot: " + docroot, "pduOptions: docroot='" + docroot + "'",
                                    "tmpPath: ", "logPath: "};
    size_t next = 0;
    const COtxValue progress = member(getLog, "progress");
    for (const COtxValue& line : progress.List()) {
        EXPECT_EQ(line.String().rfind("Progress:", 0), 0u) << line.String();
        if (next < wanted.size() && contains(line.String(), wanted[next])) ++next;
    }
    EXPECT_EQ(next, wanted.size()) << getLog.ToJSON().String();
    EXPECT_TRUE(contains(getLog.ToJSON().String(), marker));
    EXPECT_FALSE(contains(getLog.ToJSON().String(), "Waiting for debugger"));

    // The child ends: the page hears of it, and its next request starts a new child.
    const auto first = processesWithArgument(marker);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(contains(vormtest::readFile("/proc/" + std::to_string(first[0]) + "/cmdline"),
                         std::string("--docroot=") + docroot + '\0'));
    ::kill(first[0], SIGKILL);
    EXPECT_EQ(result("exit").Int(), 1);
    EXPECT_EQ(result("restarted").String(), "Success");
    const auto second = processesWithArgument(marker);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second[0], first[0]);
    const auto window = x.waitForWindow("Runtime restarted");
    ASSERT_TRUE(window);
    EXPECT_TRUE(x.waitForColour(790, 590, 0xeef6ee));
    screenshot(x, "runtime-extension");

    x.requestClose(window->id);
    EXPECT_EQ(client.waitForExit(), std::optional<int>(0));
    EXPECT_TRUE(vormtest::waitFor([&] { return processesWithArgument(marker).empty(); }))
        << "a child outlived the window";
}

TEST_F(ExtensionWindowTest, EveryUsableManifestGivesAnObjectForTheStartOriginOnly) {
    const std::string fake = VORM_FAKE_EXTENSION;
    const auto manifestOf = [&](const std::string& name, const std::string& extra = "") {
        return R"({"name": ")" + name + R"(", "description": "d", "path": ")" + fake + R"(", "type": "stdio")" + extra +
               "}";
    };
    install.writeManifest("Alpha.json", manifestOf("Alpha"));
    install.writeManifest("Zeta.json", manifestOf("Zeta", R"(, "protocol": "V1")"));
    install.writeManifest("Broken.json", R"({"name": "Broken", )");
    install.writeManifest("Incomplete.json", R"({"name": "Incomplete", "description": "d", "type": "stdio"})");
    install.writeManifest("Bad.json", manifestOf("a-b"));
    install.writeManifest("Quote.json", manifestOf("Quote", R"(, "protocol": "V2'};alert(1);//")"));
    install.writeManifest("Host.json", manifestOf("VormHost"));
    install.writeManifest("Tool.JSON", manifestOf("Tool"));

    // Frames of other origins get nothing; frames of the start page's origin do.
    const std::string frameScript = R"(<script>console.log("RESULT %s " + JSON.stringify({host: typeof VormHost,
        alpha: typeof Alpha}) + " END");</script>)";
    std::string foreign = frameScript, inner = frameScript;
    foreign.replace(foreign.find("%s"), 2, "foreign");
    inner.replace(inner.find("%s"), 2, "inner");
    // The inner frame moves on to a second document, which has its frame removed.
    inner += R"(<script>setTimeout(function () { location.href = "/inner2"; }, 0);</script>)";
    server.route("/foreign", 200, foreign);
    server.route("/inner", 200, inner);
    server.route("/inner2", 200, R"(<script>console.log("RESULT inner2 " + JSON.stringify(typeof VormHost) + " END");
        parent.postMessage("remove me", "*");</script>)");
    std::string foreignUrl = server.url("/foreign");
    foreignUrl.replace(foreignUrl.find("127.0.0.1"), 9, "localhost");
    const std::string start = page("/manifests.html", "Manifests", R"(
window.alert = function () { result("alert", "script ran"); };
result("objects", {alpha: typeof Alpha, zeta: typeof Zeta, alphaProtocol: Alpha.protocol, zetaProtocol: Zeta.protocol,
                   broken: typeof Broken, incomplete: typeof Incomplete, tool: typeof Tool, quote: typeof Quote,
                   host: VormHost.protocol});
Alpha.Response = function (v) { result(v && v.bad ? "bad" : "alpha", v); };
Zeta.Response = function (v) { result("zeta", v); };
Alpha.Request("notjson");
Alpha.Request("badutf8");
Alpha.Request(JSON.stringify({hello: "alpha"}));
Zeta.Request(JSON.stringify({hello: "zeta"}));
window.addEventListener("message", function (e) {
  if (e.data !== "remove me") return;
  document.querySelectorAll("iframe")[1].remove();
  result("removed", true);
});
show("Manifests read");
</script><iframe src=")" + foreignUrl + R"("></iframe><iframe src="/inner"></iframe><script>)");
    ClientProcess client({"--url=" + start, "--windowsize=700,500"}, {}, "", install.program());

    const COtxValue objects = result("objects");
    EXPECT_EQ(objects, OTX::FromJSON(R"({"alpha":"object","zeta":"object","alphaProtocol":"V2","zetaProtocol":"V1",
        "broken":"undefined","incomplete":"undefined","tool":"undefined","quote":"undefined","host":"V1"})"));
    // An answer that is not UTF-8 reaches the page with U+FFFD; the page goes on.
    EXPECT_EQ(text(result("bad"), "bad"),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
    EXPECT_EQ(text(result("alpha"), "hello"), "alpha");
    EXPECT_EQ(text(result("zeta"), "hello"), "zeta");
    EXPECT_EQ(result("inner"), OTX::FromJSON(R"({"host":"object","alpha":"object"})"));
    EXPECT_EQ(result("foreign"), OTX::FromJSON(R"({"host":"undefined","alpha":"undefined"})"));
    EXPECT_EQ(result("inner2").String(), "object");
    EXPECT_EQ(result("removed"), COtxBool(true));
    // Sub-frames' contexts come and go, each release named by its own document's address.
    const std::string innerUrl = server.url("/inner"), inner2Url = server.url("/inner2");
    const std::string released = "Renderer::OnContextReleased:";
    EXPECT_TRUE(vormtest::waitFor([&] { return contains(rendererLog(), released + inner2Url + " : "); }))
        << rendererLog();
    const std::string contexts = rendererLog();
    const size_t innerCreated = contexts.find("Renderer::OnContextCreated:" + innerUrl + "\n");
    const size_t innerReleased = contexts.find(released + innerUrl + " : ");
    const size_t inner2Created = contexts.find("Renderer::OnContextCreated:" + inner2Url + "\n");
    ASSERT_NE(innerCreated, std::string::npos) << contexts;
    ASSERT_NE(innerReleased, std::string::npos) << contexts;
    ASSERT_NE(inner2Created, std::string::npos) << contexts;
    EXPECT_LT(innerCreated, innerReleased);
    EXPECT_LT(innerReleased, inner2Created);
    EXPECT_TRUE(contains(contexts, "Renderer::OnContextCreated:" + foreignUrl + "\n"));

    const auto window = x.waitForWindow("Manifests");
    ASSERT_TRUE(window);
    x.requestClose(window->id);
    EXPECT_EQ(client.waitForExit(), std::optional<int>(0));
    EXPECT_FALSE(contains(browserLog(), "RESULT alert"));  // the child's text was never run as script

    const std::string log = rendererLog();
    EXPECT_TRUE(contains(log, "JSExtension::ExecuteJavaScript:") &&
                contains(log, "Alpha.Response(JSON.parse(\"alert(1)\"));"))
        << log;
    EXPECT_TRUE(contains(log, "Alpha: answer is not UTF-8; bad bytes replaced")) << log;
    EXPECT_TRUE(contains(log, "Skipped " + (install.folder() / "Broken.json").string() + ": "));
    EXPECT_TRUE(contains(log, "Failure during bridge creation: "));
    EXPECT_TRUE(contains(log, "Error registering extension a-b"));
    EXPECT_TRUE(contains(log, "Error registering extension Quote"));
    EXPECT_TRUE(contains(log, "Error registering extension VormHost"));
    EXPECT_TRUE(contains(log, "No page objects for " + foreignUrl));
    EXPECT_FALSE(contains(log, "Tool.JSON"));
    // Read in the order of the folder listing.
    std::vector<std::string> listed, read;
    for (const auto& entry : std::filesystem::directory_iterator(install.folder()))
        if (entry.path().extension() == ".json") listed.push_back(entry.path().string());
    for (size_t at = log.find("ExtensionManifest::Read:Reading "); at != std::string::npos;
         at = log.find("ExtensionManifest::Read:Reading ", at + 1)) {
        const size_t begin = at + std::string("ExtensionManifest::Read:Reading ").size();
        read.push_back(log.substr(begin, log.find('\n', begin) - begin));
    }
    read.resize(std::min(read.size(), listed.size()));  // each render process reads them once
    EXPECT_EQ(read, listed);
}

}  // namespace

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
// Turns the member into text whatever its type, so the numeric id 7 is compared as "7".
std::string text(const COtxValue& map, const std::string& key) { return member(map, key).ToString().String(); }

// A page served from the loopback server with the extension script and a result helper; the
// test lets it go on by routing "/go" paths.
class ExtensionWindowTest : public ::testing::Test {
protected:
    // Runs before each test body. The tests then add their manifests and routes and start the
    // client themselves, since the registry text has to be there when the program starts.
    void SetUp() override {
        writeRegistry(true);
        server.route("/vorm-extension.js", 200, vormtest::readFile(VORM_NC_WWW "/vorm-extension.js"));
    }
    // inlined: the extension script is part of the page, so that the page's script runs as soon
    // as the page's context is there.
    std::string page(const std::string& path, const std::string& title, const std::string& script,
                     bool inlined = false) {
        // Both forms leave the script element open; the text that follows in the page begins with
        // the closing tag and so completes either one.
        const std::string extension = inlined ? "<script>" + vormtest::readFile(VORM_NC_WWW "/vorm-extension.js")
                                              : std::string(R"(<script src="/vorm-extension.js">)");
        // The helpers stand in the head, so they are defined before the body's script runs.
        // result() writes "RESULT tag json END" to the console, which the test picks up from the
        // log. waitForGo() asks for its path every 100 ms until the answer is a success, so the
        // page stands still at that point until the test adds the route.
        server.route(path, 200,
                     R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>)" + title + "</title>" + extension +
                         R"(</script><script>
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
        // Returning the address lets a test build a popup's page first and put its address into
        // the script of the page that opens it.
        return server.url(path);
    }
    // Waits for the page's report with this tag and parses its JSON. A missing report fails the
    // test but does not stop it, as ASSERT cannot be used in a function that returns a value; the
    // caller then goes on with an empty COtxValue.
    COtxValue result(const std::string& tag, int count = 1) {
        const auto found = waitForResult(tag, count);
        EXPECT_TRUE(found) << tag << "\n" << browserLog() << rendererLog();
        return found ? OTX::FromJSON(*found) : COtxValue();
    }

    // GoogleTest builds a new fixture for each test, so routes and manifests do not carry over
    // from one to the next.
    LoopbackServer server;
    XProbe x;
    // Manifests go in before the client starts; the tests launch install.program() rather than the
    // built program itself.
    ClientInstall install;
};

TEST_F(ExtensionWindowTest, HostObjectAnswersBeforeRequestReturnsAndOpensOnlyWebAddresses) {
    vormtest::TempDir bin;
    const std::string record = (bin / "opened").string();
    vormtest::writeFile(bin / "xdg-open", "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" + record + "'\n");
    ASSERT_EQ(::chmod((bin / "xdg-open").c_str(), 0755), 0);
    // The blank, both kinds of quote and the semicolon would each break or extend a command line
    // put together as text.
    const std::string url = "https://example.invalid/a b?q='1'\";touch x";
    // ask() clears answer, calls Request and reads answer in the same turn of the script. A value
    // there shows that Response ran before Request returned, since a later callback would leave
    // null. The address is inserted as a JSON literal, so its quotes do not end the script's
    // string.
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
    // Stops the test here if the list is of another length, as the next line reads its second
    // entry.
    ASSERT_EQ(member(answer, "value").List().size(), 4u);
    EXPECT_EQ(text(member(answer, "value").List()[1], "name"), "VormNativeClient");
    EXPECT_EQ(text(versions, "protocol"), "V1");
    EXPECT_EQ(member(versions, "initialise"), COtxBool(true));

    const COtxValue browser = result("browser");
    ASSERT_EQ(browser.List().size(), 4u);
    // The first three are a file address, an https address with its scheme in capitals and a
    // javascript address. The capitals are enough to have the second refused.
    for (size_t i = 0; i < 3; ++i) {
        const COtxValue refused = member(browser.List()[i], "answer");
        EXPECT_EQ(text(refused, "type"), "Fail");
        EXPECT_EQ(text(refused, "value"), "Invalid URL");
    }
    const COtxValue opened = member(browser.List()[3], "answer");
    EXPECT_EQ(text(opened, "type"), "Success");
    EXPECT_EQ(text(opened, "value"), "Open default browser requested successfully");
    const auto recorded = [&] { return ::access(record.c_str(), R_OK) == 0 ? vormtest::readFile(record) : ""; };
    // The answer says only that the start was requested; the program itself runs on its own, so
    // the test waits for its line.
    EXPECT_TRUE(vormtest::waitFor([&] { return recorded() == "1|" + url + "\n"; })) << recorded();

    const COtxValue nonString = result("nonstring");
    // A request that is not a string gets no return value and no answer, and leaves a message in
    // the renderer's log. The page turned the return value into text because JSON would drop
    // undefined.
    EXPECT_EQ(text(nonString, "returned"), "undefined");
    EXPECT_EQ(member(nonString, "answer"), COtxBool(true));
    EXPECT_TRUE(contains(rendererLog(), "VormHost: Invalid request format"));

    const auto window = x.waitForWindow("Host object");
    ASSERT_TRUE(window);
    x.requestClose(window->id);
    EXPECT_EQ(client.waitForExit(), std::optional<int>(0));
    // Read again after the client has gone, when a late start for a refused address would have
    // added a second line.
    EXPECT_EQ(recorded(), "1|" + url + "\n");  // opened once, the refused addresses never
}

TEST_F(ExtensionWindowTest, RuntimeAnswersChunkedRequestsRestartsAndEndsWithTheWindow) {
    // Passed on as the log path, the marker ends up on the child's command line, where
    // processesWithArgument() finds it. The process id and a random number keep it apart from
    // other test runs.
    const std::string marker = "nc-runtime-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand());
    // The parameters list names the options handed on to the child. The page also sets "other",
    // which is not in that list.
    install.writeManifest("Runtime.json", R"({"name": "Runtime", "description": "Sequence runtime", "path": ")" +
                                              std::string(VORM_RUNTIME) + R"(", "type": "stdio",
        "parameters": ["develop", "docroot", "logpath", "clearlogs"]})");
    // The text holds blanks, quotes and something that looks like an option. If the command line
    // were joined and split again, --waitfordebugger would become an argument of its own; the
    // checks on the log and on /proc below would show it.
    const std::string docroot = "/doc root \" --waitfordebugger \"";
    // The page initialises at once but sends nothing until "/go" is there, which gives the test
    // time to see that no child runs yet. Its exit handler makes a new call, so the end of the
    // child leads to a restart without help from the test.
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
    // The padding alone fills four pieces, as 2,097,152 / 524,288 = 4. The other members of the
    // request push it over, so at least a fifth is needed.
    EXPECT_GE(member(getLog, "envelopes").Int(), 5);  // 2 MB in pieces of at most 512 KiB
    EXPECT_EQ(text(getLog, "final"), "Success:GetLog");
    // The start-up lines of the runtime, one "Progress" each, in the order written.
    std::vector<std::string> wanted{"docRoot: " + docroot, "pduOptions: docroot='" + docroot + "'",
                                    "tmpPath: ", "logPath: "};
    // Walks the progress lines with one index into wanted, moving on when the current text is
    // found. Other lines may stand between, but a start-up line out of order leaves next short of
    // 4.
    size_t next = 0;
    const COtxValue progress = member(getLog, "progress");
    for (const COtxValue& line : progress.List()) {
        EXPECT_EQ(line.String().rfind("Progress:", 0), 0u) << line.String();
        if (next < wanted.size() && contains(line.String(), wanted[next])) ++next;
    }
    EXPECT_EQ(next, wanted.size()) << getLog.ToJSON().String();
    EXPECT_TRUE(contains(getLog.ToJSON().String(), marker));
    // The quoted option in docroot would have produced this line had it been taken as an option.
    EXPECT_FALSE(contains(getLog.ToJSON().String(), "Waiting for debugger"));

    // The child ends: the page hears of it, and its next request starts a new child.
    const auto first = processesWithArgument(marker);
    // The indexing and the kill below need exactly one process; with a wrong match the test must
    // not go on.
    ASSERT_EQ(first.size(), 1u);
    // Arguments in /proc are separated by NUL bytes. The NUL at the end of the sought text proves
    // that docroot arrived as one whole argument and was not cut at a blank or quote.
    EXPECT_TRUE(contains(vormtest::readFile("/proc/" + std::to_string(first[0]) + "/cmdline"),
                         std::string("--docroot=") + docroot + '\0'));
    ::kill(first[0], SIGKILL);
    EXPECT_EQ(result("exit").Int(), 1);
    EXPECT_EQ(result("restarted").String(), "Success");
    const auto second = processesWithArgument(marker);
    ASSERT_EQ(second.size(), 1u);
    // The new process id tells a restarted child from the killed one.
    EXPECT_NE(second[0], first[0]);
    const auto window = x.waitForWindow("Runtime restarted");
    ASSERT_TRUE(window);
    // This point lies near the lower right corner of the 800 by 600 window, where the page's
    // background has to be painted before the picture is taken.
    EXPECT_TRUE(x.waitForColour(790, 590, 0xeef6ee));
    screenshot(x, "runtime-extension");

    x.requestClose(window->id);
    EXPECT_EQ(client.waitForExit(), std::optional<int>(0));
    // The child may end a little after the client, so the test waits instead of checking once.
    EXPECT_TRUE(vormtest::waitFor([&] { return processesWithArgument(marker).empty(); }))
        << "a child outlived the window";
}

TEST_F(ExtensionWindowTest, EveryUsableManifestGivesAnObjectForTheStartOriginOnly) {
    const std::string fake = VORM_FAKE_EXTENSION;
    // extra is raw JSON placed before the closing brace, so it has to begin with a comma.
    const auto manifestOf = [&](const std::string& name, const std::string& extra = "") {
        return R"({"name": ")" + name + R"(", "description": "d", "path": ")" + fake + R"(", "type": "stdio")" + extra +
               "}";
    };
    // Names no protocol, and the page is expected to see "V2"; Zeta asks for "V1" and gets it.
    // Both run the same fake program.
    install.writeManifest("Alpha.json", manifestOf("Alpha"));
    install.writeManifest("Zeta.json", manifestOf("Zeta", R"(, "protocol": "V1")"));
    install.writeManifest("Broken.json", R"({"name": "Broken", )");
    // Valid JSON, but without the "path" member.
    install.writeManifest("Incomplete.json", R"({"name": "Incomplete", "description": "d", "type": "stdio"})");
    // The file name is harmless; the object name "a-b" is what gets refused, as it is not a
    // JavaScript identifier.
    install.writeManifest("Bad.json", manifestOf("a-b"));
    // The protocol text closes a string and calls alert, which would run if it were pasted into
    // generated script. The page replaces alert with a function that reports it.
    install.writeManifest("Quote.json", manifestOf("Quote", R"(, "protocol": "V2'};alert(1);//")"));
    // Takes the name of the built-in object. The page must still see the built-in one, whose
    // protocol is "V1".
    install.writeManifest("Host.json", manifestOf("VormHost"));
    // The ending in capitals is not taken as a manifest: the object stays undefined and the log
    // does not mention the file.
    install.writeManifest("Tool.JSON", manifestOf("Tool"));

    // Frames of other origins get nothing; frames of the start page's origin do.
    const std::string frameScript = R"(<script>console.log("RESULT %s " + JSON.stringify({host: typeof VormHost,
        alpha: typeof Alpha}) + " END");</script>)";
    // Both frames start from the same script; replacing %s gives each its own tag, so their
    // reports can be told apart.
    std::string foreign = frameScript, inner = frameScript;
    foreign.replace(foreign.find("%s"), 2, "foreign");
    inner.replace(inner.find("%s"), 2, "inner");
    // The inner frame moves on to a second document, which has its frame removed.
    inner += R"(<script>setTimeout(function () { location.href = "/inner2"; }, 0);</script>)";
    server.route("/foreign", 200, foreign);
    server.route("/inner", 200, inner);
    // The second document reports first and then asks the parent to remove its frame. That makes
    // its context end while the start page lives on.
    server.route("/inner2", 200, R"(<script>console.log("RESULT inner2 " + JSON.stringify(typeof VormHost) + " END");
        parent.postMessage("remove me", "*");</script>)");
    std::string foreignUrl = server.url("/foreign");
    foreignUrl.replace(foreignUrl.find("127.0.0.1"), 9, "localhost");
    // The script closes its own element to place the two frames, then opens an empty one for the
    // closing tag that page() adds. The frames stand in document order, so index 1 in the message
    // handler is the inner frame. The requests "notjson" and "badutf8" make the fake extension
    // give answers that the page must survive.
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
    // Comparing the whole object catches a wrong type or protocol for any of the names at once.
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
    // The release is logged by another process, so the test waits for it before it takes the copy
    // in which positions are compared.
    EXPECT_TRUE(vormtest::waitFor([&] { return contains(rendererLog(), released + inner2Url + " : "); }))
        << rendererLog();
    const std::string contexts = rendererLog();
    // The newline after the address, like the " : " in the release lines, keeps "/inner" from
    // matching "/inner2", which begins with the same text.
    const size_t innerCreated = contexts.find("Renderer::OnContextCreated:" + innerUrl + "\n");
    const size_t innerReleased = contexts.find(released + innerUrl + " : ");
    const size_t inner2Created = contexts.find("Renderer::OnContextCreated:" + inner2Url + "\n");
    ASSERT_NE(innerCreated, std::string::npos) << contexts;
    ASSERT_NE(innerReleased, std::string::npos) << contexts;
    ASSERT_NE(inner2Created, std::string::npos) << contexts;
    // The first document's context must be released before the second document's is created, or a
    // release would be ambiguous between the two.
    EXPECT_LT(innerCreated, innerReleased);
    EXPECT_LT(innerReleased, inner2Created);
    EXPECT_TRUE(contains(contexts, "Renderer::OnContextCreated:" + foreignUrl + "\n"));

    const auto window = x.waitForWindow("Manifests");
    ASSERT_TRUE(window);
    x.requestClose(window->id);
    EXPECT_EQ(client.waitForExit(), std::optional<int>(0));
    EXPECT_FALSE(contains(browserLog(), "RESULT alert"));  // the child's text was never run as script

    const std::string log = rendererLog();
    // The answer "alert(1)" is not JSON. It was handed over as a string literal inside JSON.parse,
    // which throws on it, so the text is parsed as data and does not run.
    EXPECT_TRUE(contains(log, "JSExtension::ExecuteJavaScript:") &&
                contains(log, "Alpha.Response(JSON.parse(\"alert(1)\"));"))
        << log;
    EXPECT_TRUE(contains(log, "Alpha: answer is not UTF-8; bad bytes replaced")) << log;
    EXPECT_TRUE(contains(log, "Skipped " + (install.folder() / "Broken.json").string() + ": "));
    EXPECT_TRUE(contains(log, "Failure during bridge creation: "));
    EXPECT_TRUE(contains(log, "Error registering extension a-b"));
    EXPECT_TRUE(contains(log, "Error registering extension Quote"));
    EXPECT_TRUE(contains(log, "Error registering extension VormHost"));
    // The frame under localhost got no objects, and the log says so with its address.
    EXPECT_TRUE(contains(log, "No page objects for " + foreignUrl));
    EXPECT_FALSE(contains(log, "Tool.JSON"));
    // Read in the order of the folder listing.
    std::vector<std::string> listed, read;
    // The comparison of the ending is case-sensitive, so Tool.JSON is left out here just as the
    // program leaves it out.
    for (const auto& entry : std::filesystem::directory_iterator(install.folder()))
        if (entry.path().extension() == ".json") listed.push_back(entry.path().string());
    // Collects the path from each "Reading" line, from the end of the fixed text up to the
    // newline.
    for (size_t at = log.find("ExtensionManifest::Read:Reading "); at != std::string::npos;
         at = log.find("ExtensionManifest::Read:Reading ", at + 1)) {
        const size_t begin = at + std::string("ExtensionManifest::Read:Reading ").size();
        read.push_back(log.substr(begin, log.find('\n', begin) - begin));
    }
    // With several render processes the list repeats, so only the first round is kept. Taking the
    // smaller size matters when too few were read: a plain resize would fill up with empty strings
    // instead of showing what is missing.
    read.resize(std::min(read.size(), listed.size()));  // each render process reads them once
    EXPECT_EQ(read, listed);
}

// The fake extension behind a manifest named name, with the option "marker" passed on.
void writeFakeManifest(const ClientInstall& install, const std::string& name) {
    install.writeManifest(name + ".json", R"({"name": ")" + name + R"(", "description": "d", "path": ")" +
                                              std::string(VORM_FAKE_EXTENSION) +
                                              R"(", "type": "stdio", "parameters": ["marker"]})");
}

// Files whose existence lets a paused fake extension read again; all of them exist once the test
// ends, so that no child waits past it.
class ResumeFiles {
public:
    ~ResumeFiles() {
        // Also runs when an ASSERT leaves the test early, which is when a paused extension would
        // otherwise be left waiting.
        for (int i = 0; i < count_; ++i) resume(i);
    }
    // Handing out a path also notes its index, so the destructor knows how far to go: after
    // path(1) the count is 2, and both resume-0 and resume-1 get written.
    std::string path(int i) {
        count_ = std::max(count_, i + 1);
        return (dir_ / ("resume-" + std::to_string(i))).string();
    }
    void resume(int i) { vormtest::writeFile(path(i), "go"); }

private:
    vormtest::TempDir dir_;
    // One more than the highest index handed out so far; 0 means that there is nothing to release.
    int count_ = 0;
};

TEST_F(ExtensionWindowTest, AnExtensionThatStopsReadingNeverHoldsThePage) {
    writeFakeManifest(install, "Echo");
    ResumeFiles resume;
    // The first part sends 20 times 200,000 characters, about 4 MB, which stays below the bound
    // that the second part looks for. waitForAnswers() takes the answers out of the list with
    // splice(0), so each stage starts from an empty one. The second pause uses its own resume
    // file, as the first already exists by then.
    const std::string start = page("/held.html", "Held requests", R"(
var answers = [];
Echo.Response = function (m) { answers.push(m.id); };
function waitForAnswers(count, tag) {
  (function poll() { if (answers.length >= count) result(tag, answers.splice(0)); else setTimeout(poll, 20); })();
}
// The extension stops reading; 20 requests of 200 KB go far beyond what its pipe takes.
var pad = "p".repeat(200000), taken = [];
taken.push(Echo.Request("pause:)" + resume.path(0) + R"("));
for (var i = 0; i < 20; ++i) taken.push(Echo.Request(JSON.stringify({id: i, pad: pad})));
result("held", taken);
var ticks = 0, timer = setInterval(function () {
  if (++ticks < 3) return;
  clearInterval(timer);
  result("ticked", ticks);
  waitForAnswers(20, "answers");
}, 100);
// Then beyond the bound: requests of nearly 1 MB (each answered by its number alone) until one
// is refused.
waitForGo("/bound").then(function () {
  var big = "|" + "b".repeat(1000000), accepted = 0, refused = null;
  Echo.Response = function (m) { answers.push(m); };
  Echo.Request("pause:)" + resume.path(1) + R"(");
  for (var i = 0; i < 100 && refused === null; ++i) {
    var sent = Echo.Request("ack:" + i + big);
    if (sent === true) ++accepted; else refused = sent;
  }
  result("bound", {accepted: accepted, refused: refused, again: Echo.Request("ack:-1" + big)});
  waitForAnswers(accepted, "drained");
  waitForGo("/after").then(function () {
    result("after", Echo.Request("ack:\"after\"|"));
    waitForAnswers(1, "answered");
  });
});
show("Requests held for a paused extension");
)");
    ClientProcess client({"--url=" + start, "--windowsize=700,500"}, {}, "", install.program());

    // Request returned at once for each, and the page's timer went on while the extension read nothing.
    COtxValue held = result("held");
    // The pause request and the 20 that follow make 21.
    ASSERT_EQ(held.List().size(), 21u) << held.ToJSON().String();
    for (const COtxValue& taken : held.List()) EXPECT_EQ(taken, COtxBool(true));
    // resume-0 does not exist yet at this point, so three ticks can have come only from a page
    // that was not blocked.
    EXPECT_EQ(result("ticked").Int(), 3);
    resume.resume(0);
    COtxValue expected = COtxList();
    // The page sent the ids 0 to 19 and the echoes must come back in that order.
    for (int i = 0; i < 20; ++i) expected.List().push_back(COtxInt(i));
    EXPECT_EQ(result("answers"), expected);  // every one, in the order sent

    server.route("/bound", 200, "go");
    const COtxValue bound = result("bound");
    // 16 MiB are held for the extension, and nothing beyond.
    const int64_t accepted = member(bound, "accepted").Int();
    // A request is a little over 1,000,000 bytes, and 16 MiB are 16,777,216, so 16 of them fit.
    // The range of one either way leaves room for what the extension's pipe has already taken.
    EXPECT_GE(accepted, 15);
    EXPECT_LE(accepted, 17);
    EXPECT_EQ(member(bound, "refused"), COtxBool(false));
    // The request after the refused one is of about the same size and must be refused too: a
    // refusal frees no room.
    EXPECT_EQ(member(bound, "again"), COtxBool(false));
    EXPECT_TRUE(vormtest::waitFor([] {
        return contains(rendererLog(), "Echo: request refused: the extension has not read the ");
    })) << rendererLog();
    // The page is already waiting for the accepted number of answers, which can arrive only after
    // this file exists.
    resume.resume(1);
    const COtxValue drained = result("drained");
    // The size must match exactly: the refused requests must not turn up among the answers, and no
    // accepted one may be lost.
    ASSERT_EQ(drained.List().size(), static_cast<size_t>(accepted));
    for (int64_t i = 0; i < accepted; ++i) EXPECT_EQ(drained.List()[i].Int(), i);
    // Once the extension has read what was held, requests are taken again.
    server.route("/after", 200, "go");
    EXPECT_EQ(result("after"), COtxBool(true));
    // "ack:" sends back the JSON between the colon and the bar, here the string "after".
    EXPECT_EQ(result("answered"), OTX::FromJSON(R"(["after"])"));

    const auto window = x.waitForWindow("Held requests");
    ASSERT_TRUE(window);
    x.requestClose(window->id);
    EXPECT_EQ(client.waitForExit(), std::optional<int>(0));
}

TEST_F(ExtensionWindowTest, EachWindowGetsTheAnswersToItsOwnRequests) {
    writeFakeManifest(install, "Echo");
    const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(std::rand());
    // Separate markers let the test tell the opener's child from the popup's by their command
    // lines.
    const std::string mainMarker = "nc-main-" + tag, popupMarker = "nc-popup-" + tag;
    // Each page counts the echoes of its own requests and those of the other window; a "pid"
    // request after them reports the counts with the answering child's process id.
    const std::string counting = R"(
var counts = {mine: 0, foreign: 0, exits: 0, host: 0};
Echo.Response = function (m) {
  if (typeof m === "number") { counts.pid = m; result(who + "-" + (++reports), counts); return; }
  if (m.from === who) ++counts.mine; else ++counts.foreign;
};
Echo.OnExtensionExit = function () { ++counts.exits; };
var reports = 0;
function send(count) {
  for (var i = 0; i < count; ++i) Echo.Request(JSON.stringify({from: who, i: i}));
  Echo.Request("pid");
}
)";
    // The text in front of the counting script sets who, which that script uses in its tags and
    // requests. The popup makes its host request at once and reports what it had when Request
    // returned. Two later steps, ending its extension and closing the window under load, wait for
    // their own routes.
    const std::string popup = page("/popup.html", "Popup page", "var who = 'popup';" + counting + R"(
Echo.Initialise(JSON.stringify({marker: ")" + popupMarker + R"("}));
var answer = null;
VormHost.Response = function (m) { answer = m; };
var returned = VormHost.Request(JSON.stringify({id: "popup", request: "GetVersions", parameters: {}}));
result("popup-host", {returned: returned, id: answer && answer.id, type: answer && answer.type});
send(300);
waitForGo("/popup-exit").then(function () {
  Echo.OnExtensionExit = function () { ++counts.exits; result("popup-exit", counts.exits); };
  Echo.Request("exit");
});
waitForGo("/popup-close").then(function () {
  Echo.Request("slow:20");
  for (var i = 0; i < 100; ++i) Echo.Request(JSON.stringify({from: who, i: i}));
  result("popup-closing", true);
  window.close();
});
show("Popup");
)");
    // The click both opens the popup and sends 300 requests from the opener, so that the two
    // windows have answers under way together. The flag keeps a second click from opening another
    // popup.
    const std::string start = page("/opener.html", "Opener page", "var who = 'main';" + counting + R"(
Echo.Initialise(JSON.stringify({marker: ")" + mainMarker + R"("}));
VormHost.Response = function () { ++counts.host; };
// A click opens the popup (the engine opens windows for the user's acts only).
var opened = false;
document.addEventListener("click", function () {
  if (opened) return;
  opened = true;
  window.open(")" + popup + R"(", "popup", "width=400,height=300");
  send(300);
});
result("opener-ready", true);
waitForGo("/main-again").then(function () { send(0); });
waitForGo("/main-last").then(function () { send(10); });
show("Opener");
)");
    ClientProcess client({"--url=" + start, "--windowsize=700,500", "--windowpos=0,0"}, {}, "", install.program());
    const auto window = x.waitForWindow("Opener page");
    ASSERT_TRUE(window);
    EXPECT_EQ(result("opener-ready"), COtxBool(true));
    // The window stands at 0,0 and is 700 by 500, so this point is inside the page.
    x.click(350, 300, 1);

    // The popup's host object answers in the popup, before its Request returns.
    EXPECT_EQ(result("popup-host"), OTX::FromJSON(R"({"returned":true,"id":"popup","type":"Success"})"));
    // The tags number each window's reports. The "pid" request goes out after the 300 others, so
    // its answer arrives last and the counts it reports are complete.
    const COtxValue mainCounts = result("main-1"), popupCounts = result("popup-1");
    EXPECT_EQ(member(mainCounts, "mine").Int(), 300);
    EXPECT_EQ(member(mainCounts, "foreign").Int(), 0);
    // The opener's own host object was not asked anything, so a count above 0 would mean that the
    // popup's answer came here.
    EXPECT_EQ(member(mainCounts, "host").Int(), 0);
    EXPECT_EQ(member(popupCounts, "mine").Int(), 300);
    EXPECT_EQ(member(popupCounts, "foreign").Int(), 0);
    const auto mainChild = processesWithArgument(mainMarker), popupChild = processesWithArgument(popupMarker);
    ASSERT_EQ(mainChild.size(), 1u);
    ASSERT_EQ(popupChild.size(), 1u);
    // The process id came from the child that answered, so it ties the answers to the child
    // started with this window's marker.
    EXPECT_EQ(member(mainCounts, "pid").Int(), mainChild[0]);
    EXPECT_EQ(member(popupCounts, "pid").Int(), popupChild[0]);

    // The popup's extension ends: the popup hears of it, the opener's goes on.
    server.route("/popup-exit", 200, "go");
    EXPECT_EQ(result("popup-exit").Int(), 1);
    server.route("/main-again", 200, "go");
    // send(0) sends no echo requests, just "pid". The unchanged id shows that the opener's child
    // was not restarted when the popup's ended.
    const COtxValue mainAgain = result("main-2");
    EXPECT_EQ(member(mainAgain, "pid").Int(), mainChild[0]);
    EXPECT_EQ(member(mainAgain, "exits").Int(), 0);

    // The popup closes while its answers are in flight: none reaches the opener, and its child ends.
    server.route("/popup-close", 200, "go");
    EXPECT_EQ(result("popup-closing"), COtxBool(true));
    // Closing the popup has to end its child even though requests were still being worked through
    // slowly.
    EXPECT_TRUE(vormtest::waitFor([&] { return processesWithArgument(popupMarker).empty(); }))
        << "the closed popup's extension still runs";
    server.route("/main-last", 200, "go");
    const COtxValue mainLast = result("main-3");
    // 300 from the first round and 10 from this one. Together with the zero for foreign, it shows
    // that the closed popup's late answers went nowhere else.
    EXPECT_EQ(member(mainLast, "mine").Int(), 310);
    EXPECT_EQ(member(mainLast, "foreign").Int(), 0);
    EXPECT_EQ(member(mainLast, "exits").Int(), 0);

    x.requestClose(window->id);
    EXPECT_EQ(client.waitForExit(), std::optional<int>(0));
    EXPECT_TRUE(vormtest::waitFor([&] { return processesWithArgument(mainMarker).empty(); }));
}

// The page's process dies under a main window with two popups, each with its extension: closing
// the main window then ends the popups, their extensions and the program, as a normal close does.
TEST_F(ExtensionWindowTest, AfterThePageProcessDiedClosingTheMainWindowEndsEverything) {
    writeFakeManifest(install, "Echo");
    // The three markers begin with this tag, so one search finds the children of all three
    // windows.
    const std::string tag = "nc-dead-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand());
    // Reports under the window's name once its extension has answered, so a result from a window
    // also proves that its child is running.
    const auto script = [&](const std::string& who) {
        return "Echo.Initialise(JSON.stringify({marker: '" + tag + "-" + who +
               "'}));\nEcho.Response = function (m) { result('" + who + "', m); };\nEcho.Request('pid');\n";
    };
    const std::string popups[] = {page("/popup1.html", "First popup", script("popup1")),
                                  page("/popup2.html", "Second popup", script("popup2"))};
    // JavaScript evaluates from left to right, so the increment at the end affects only the next
    // click. The first popup gets index 0 and top 10, the second index 1 and top 210. Both stand
    // at left 420, beside the main window of width 400, so neither covers the point that is
    // clicked.
    const std::string start = page("/opener.html", "Opener page", script("main") + R"(
// Each click opens the next popup (the engine opens windows for the user's acts only).
var opened = 0, popups = [")" + popups[0] + R"(", ")" + popups[1] + R"("];
document.addEventListener("click", function () {
  if (opened < 2) window.open(popups[opened], "popup" + opened, "width=200,height=150,left=420,top=" + (10 + 200 * opened++));
});
)");
    ClientProcess client({"--url=" + start, "--windowsize=400,460", "--windowpos=0,0"}, {}, "", install.program());
    const auto window = x.waitForWindow("Opener page");
    ASSERT_TRUE(window);
    result("main");
    x.click(200, 300, 1);
    // Waits until the first popup's extension has answered before clicking again, so the two
    // openings do not overlap.
    result("popup1");
    x.click(200, 300, 1);
    result("popup2");
    ASSERT_TRUE(x.waitForWindow("Second popup"));
    EXPECT_EQ(processesWithArgument(tag).size(), 3u);

    // Linux keeps only 15 characters of a process name, hence the missing end. The count is at
    // least one because several windows may share a page process.
    EXPECT_GE(killChildProcesses(client.pid(), "WebKitWebProces"), 1);
    // The main process must have noticed the death before the window is closed, or the test would
    // cover an ordinary close.
    ASSERT_TRUE(vormtest::waitFor([] { return contains(browserLog(), "OnRenderProcessTerminated"); }));
    x.requestClose(window->id);
    EXPECT_EQ(client.waitForExit(), std::optional<int>(0)) << browserLog();
    EXPECT_TRUE(vormtest::waitFor([&] { return processesWithArgument(tag).empty(); }));
}

// How a page leaves the requests it sent to an extension.
struct LeavingCase {
    const char* name;
    const char* program;  // how the extension reads: the request sent before the others
    const char* leave;    // run by the page once the requests are taken; empty: the window closes
    const char* shown;    // the title of the page shown afterwards
    enum { Nothing, Resume, Kill } then;  // done to the extension once the page has gone
};

// The requests taken before the page goes reach the extension whole and in order, then the end of
// its input, while the page goes on: a slow reader gets them all; one that stopped reading loses
// those not yet in its input, each whole, and reads the others whole when it reads again; one
// that ends meanwhile is reported with what it did not get.
TEST_F(ExtensionWindowTest, RequestsTakenReachTheExtensionWholeWhenThePageGoes) {
    writeFakeManifest(install, "Echo");
    server.route("/next.html", 200, "<!DOCTYPE html><html><head><title>Next page</title></head><body>next</body></html>");
    const LeavingCase cases[] = {
        {"navigate", "trickle:20", "location.href = '/next.html';", "Next page", LeavingCase::Nothing},
        {"reload", "trickle:20", "location.reload();", "Reloaded page", LeavingCase::Nothing},
        {"initialise", "trickle:20", "Echo.Initialise('{}');", "Leaving page", LeavingCase::Nothing},
        {"close", "trickle:5", "", "", LeavingCase::Nothing},
        {"stopped", "pause:", "location.href = '/next.html';", "Next page", LeavingCase::Resume},
        {"ends", "pause:", "location.href = '/next.html';", "Next page", LeavingCase::Kill},
    };
    for (const LeavingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case reports under the same tag "taken" and looks for similar log lines, so what
        // the previous client logged must be gone first.
        std::filesystem::remove_all(clientLogFolder());
        vormtest::TempDir dir;
        ResumeFiles resume;
        const std::string record = (dir / "record").string();
        const std::string marker = "nc-leave-" + std::to_string(::getpid()) + "-" + c.name;
        // Only a pausing extension needs a file to wait for; its path is appended to the request.
        // The comparison goes through std::string because comparing the two pointers would not
        // compare the text.
        const std::string program = c.program + std::string(c.program == std::string("pause:") ? resume.path(0) : "");
        // 200 requests of 10 KB, then two of 1 MB; the page reloaded sends nothing.
        const std::string start = page(std::string("/leave-") + c.name + ".html", "Leaving page", R"(
if (!sessionStorage.getItem("sent")) {
  sessionStorage.setItem("sent", "1");
  Echo.Initialise(JSON.stringify({marker: ")" + marker + R"("}));
  var taken = [Echo.Request("record:)" + record + R"("), Echo.Request(")" + program + R"(")];
  var small = "s".repeat(10000), large = "L".repeat(1000000);
  for (var i = 0; i < 200; ++i) taken.push(Echo.Request("note:s" + i + "|" + small));
  for (var i = 0; i < 2; ++i) taken.push(Echo.Request("note:L" + i + "|" + large));
  result("taken", taken.filter(function (t) { return t === true; }).length);
  )" + c.leave + R"(
} else {
  document.title = "Reloaded page";
}
)");
        ClientProcess client({"--url=" + start, "--windowsize=700,500"}, {}, "", install.program());
        // Counts the requests for which Request returned true: the record request, the reading
        // program, 200 small and 2 large make 204.
        EXPECT_EQ(result("taken").Int(), 204);
        const auto child = processesWithArgument(marker);
        EXPECT_EQ(child.size(), 1u);
        std::optional<vormtest::WindowInfo> window;
        // The title shows up while the extension is still reading slowly or not at all, so leaving
        // did not wait for it.
        if (*c.shown) {
            window = x.waitForWindow(c.shown);  // the page was not held
            EXPECT_TRUE(window);
        } else {
            // With no page to follow, the window itself is closed, and the client has to end
            // normally with requests still on their way.
            window = x.waitForWindow("Leaving page");
            ASSERT_TRUE(window);
            x.requestClose(window->id);
            EXPECT_EQ(client.waitForExit(), std::optional<int>(0));
        }

        // The record request itself is not in the record; the first line is the request that sets
        // how the extension reads.
        std::vector<std::string> expected{program};
        if (c.then == LeavingCase::Kill) {
            // The paused extension is killed before it reads on, so its record must stay at the
            // one line already expected, and the log must report the rest as dropped.
            for (const pid_t pid : child) ::kill(pid, SIGKILL);
            EXPECT_TRUE(vormtest::waitFor([] { return contains(rendererLog(), "Echo: the extension ended with "); }))
                << rendererLog();
            EXPECT_TRUE(contains(rendererLog(), " not written to it; they are dropped")) << rendererLog();
        } else if (c.then == LeavingCase::Resume) {
            // What its input took whole before it stopped, then its end.
            const std::string dropped = "Echo: the extension took no input for 5 s: ";
            // The extension may be resumed only after this message: if it read again earlier,
            // there might be nothing to drop.
            ASSERT_TRUE(vormtest::waitFor([&] { return contains(rendererLog(), dropped); })) << rendererLog();
            const std::string log = rendererLog();
            // The number follows the fixed text directly, and atoi stops at the first character
            // after it.
            const int count = std::atoi(log.c_str() + log.find(dropped) + dropped.size());
            EXPECT_FALSE(contains(log, "the one begun is cut")) << log;
            resume.resume(0);
            EXPECT_GT(count, 0);
            // 202 notes were sent, so 202 - count got into the pipe. With 196 dropped, for
            // example, s0 to s5 are expected. The large ones come last and so are among the
            // dropped.
            for (int i = 0; i < 202 - count; ++i) expected.push_back("note:s" + std::to_string(i));
            expected.push_back("end");
        } else {
            // A slow reader gets everything: the small requests, both large ones and then the end
            // of its input.
            for (int i = 0; i < 200; ++i) expected.push_back("note:s" + std::to_string(i));
            expected.push_back("note:L0");
            expected.push_back("note:L1");
            expected.push_back("end");
        }
        const auto recordText = [&] { return ::access(record.c_str(), R_OK) == 0 ? vormtest::readFile(record) : ""; };
        const auto recorded = [&] {
            const std::string text = recordText();
            std::vector<std::string> lines;
            // Takes only lines that end in a newline, so a line still being written is not
            // compared half finished.
            for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
                lines.push_back(text.substr(at, end - at));
            return lines;
        };
        EXPECT_TRUE(vormtest::waitFor([&] { return recorded() == expected; })) << recordText();

        // In the "close" case the client has already exited; the others still show a page and are
        // closed here before the next round.
        if (window && *c.shown) {
            x.requestClose(window->id);
            EXPECT_EQ(client.waitForExit(), std::optional<int>(0));
        }
    }
}

// Each load of a page makes its first call at once; then the page has its program answer every
// 5 ms and leaves by navigation or reload while the answers flow. Nothing of a page's program,
// neither its answers nor its end, reaches the page that follows, in the main window or a popup;
// the last page still hears of its own program's end.
TEST_F(ExtensionWindowTest, AnOldPagesAnswersAndExitNeverReachTheNextPage) {
    writeFakeManifest(install, "Echo");
    // The round is kept in sessionStorage, so it survives both a navigation and a reload. The main
    // window goes from rounds.html to rounds-main-1, reloads that and moves to rounds-main-3,
    // where round 3 stays. The key carries the window's name because a popup starts with a copy of
    // its opener's sessionStorage. This page asks for ticks only after its report, so a tick
    // counted there belongs to the page before it.
    const std::string script = R"(
var who = location.pathname.indexOf("popup") >= 0 ? "popup" : "main";
var round = Number(sessionStorage.getItem("round-" + who) || 0);
var leaves = who === "main" ? ["navigate", "reload", "navigate"] : ["reload", "navigate", "reload"];
var link = new VormExtension.Link(Echo), counts = {foreign: 0, exits: 0};
var receive = Echo.Response;
Echo.Response = function (m) { if (m && m.tick !== undefined) ++counts.foreign; receive(m); };
link.onExit = function () { ++counts.exits; if (round >= leaves.length) result(who + "-exit", counts); };
link.request("first", {round: round}, function (m) {
  result(who + "-" + round, {answer: m.type === "Fail" ? m.value : m.request, foreign: counts.foreign, exits: counts.exits});
  if (round >= leaves.length) {
    if (who === "popup") { Echo.Request("exit"); return; }
    document.addEventListener("click", function () {
      window.open("/rounds-popup.html", "popup", "width=300,height=200,left=420,top=10");
      Echo.Request("exit");
    });
    result("ready", true);
    return;
  }
  sessionStorage.setItem("round-" + who, String(round + 1));
  Echo.Request("tick:5");
  setTimeout(function () {
    if (leaves[round] === "reload") location.reload();
    else location.href = "/rounds-" + who + "-" + (round + 1) + ".html";
  }, 300);
});
)";
    const std::string start = page("/rounds.html", "Main rounds", script, true);
    page("/rounds-popup.html", "Popup rounds", script, true);
    // Routes are made for rounds 1 to 3 of both windows. Not all are visited, since a reload
    // raises the round without changing the address.
    for (const std::string who : {"main", "popup"})
        for (int round = 1; round <= 3; ++round)
            page("/rounds-" + who + "-" + std::to_string(round) + ".html",
                 who == "main" ? "Main rounds" : "Popup rounds", script, true);
    ClientProcess client({"--url=" + start, "--windowsize=400,300", "--windowpos=0,0"}, {}, "", install.program());
    // "answer" holds the request's name on success and the failure text otherwise, so a first call
    // that failed because of the old program shows up here.
    const COtxValue clean = OTX::FromJSON(R"({"answer":"first","foreign":0,"exits":0})");
    for (int round = 0; round <= 3; ++round) EXPECT_EQ(result("main-" + std::to_string(round)), clean) << round;
    EXPECT_EQ(result("ready"), COtxBool(true));
    // The click handler is installed just before "ready" is reported, so the click has to come
    // after it. It opens the popup and also tells the main page's extension to exit.
    x.click(200, 150, 1);
    // Exactly one exit on the last page: its own program's, with none left over from the three
    // pages before.
    EXPECT_EQ(member(result("main-exit"), "exits").Int(), 1);
    for (int round = 0; round <= 3; ++round) EXPECT_EQ(result("popup-" + std::to_string(round)), clean) << round;
    EXPECT_EQ(member(result("popup-exit"), "exits").Int(), 1);
    // The log shows that late answers and exits did occur and were dropped; without that, the
    // zeros above could mean merely that nothing was under way.
    EXPECT_TRUE(contains(rendererLog(), "Echo: an answer for a page that has gone is dropped")) << rendererLog();
    EXPECT_TRUE(contains(rendererLog(), "Echo: the exit of a program of a page that has gone is dropped"))
        << rendererLog();

    const auto window = x.waitForWindow("Main rounds");
    ASSERT_TRUE(window);
    x.requestClose(window->id);
    EXPECT_EQ(client.waitForExit(), std::optional<int>(0));
}

// How the client goes while its page's extension is busy: the extension has not read the
// requests the page sent when the page's process ends.
struct BusyCase {
    const char* name;
    enum { Window, Crash } how;
};

// A busy extension reads, once it reads again, only whole requests and then the end of its
// input, however the page's process ended; what was not written to it is logged with its count
// when the process could say it.
TEST_F(ExtensionWindowTest, AnExtensionBusyAtTheEndReadsOnlyWholeRequests) {
    writeFakeManifest(install, "Echo");
    for (const BusyCase& c : {BusyCase{"window", BusyCase::Window}, BusyCase{"crash", BusyCase::Crash}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(clientLogFolder());
        vormtest::TempDir dir;
        // The file "never" is not created, so the pause cannot end through it.
        const std::string record = (dir / "record").string(), never = (dir / "never").string();
        // The extension reads again only once its parent, the page's process, has gone.
        const std::string start = page(std::string("/busy-") + c.name + ".html", "Busy extension", R"(
var pad = "b".repeat(100000);
var taken = [Echo.Request("record:)" + record + R"("), Echo.Request("pause:)" + never + R"(")];
for (var i = 0; i < 3; ++i) taken.push(Echo.Request("note:n" + i + "|" + pad));
result("taken", taken.filter(function (t) { return t === true; }).length);
)");
        ClientProcess client({"--url=" + start, "--windowsize=400,300"}, {}, "", install.program());
        // The record and pause requests and the three notes, 100 KB each.
        EXPECT_EQ(result("taken").Int(), 5);
        const auto window = x.waitForWindow("Busy extension");
        ASSERT_TRUE(window);
        // Closing the window lets the page's process end in order; the other case kills that
        // process and leaves the client running until the end of the round.
        if (c.how == BusyCase::Window) {
            x.requestClose(window->id);
            EXPECT_EQ(client.waitForExit(), std::optional<int>(0));
        } else {
            EXPECT_GE(killChildProcesses(client.pid(), "WebKitWebProces"), 1);
        }

        const auto lines = [&] {
            std::vector<std::string> found;
            const std::string text = ::access(record.c_str(), R_OK) == 0 ? vormtest::readFile(record) : "";
            for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
                found.push_back(text.substr(at, end - at));
            return found;
        };
        // A line beginning with "cut" ends the wait as well. The comparison below then fails at
        // once with the record shown, instead of the wait running out.
        ASSERT_TRUE(vormtest::waitFor([&] {
            const auto found = lines();
            return !found.empty() && (found.back() == "end" || found.back().rfind("cut", 0) == 0);
        })) << vormtest::readFile(record);
        // Whole requests in order, then the end of its input.
        const auto found = lines();
        std::vector<std::string> expected{"pause:" + never};
        // Builds the expected record to the length of the one found, as the number of notes that
        // fit in the pipe is not fixed. With four lines found it gives the pause, n0, n1 and
        // "end". A note that is missing, out of order or cut still breaks the match.
        for (size_t i = 0; expected.size() + 1 < found.size(); ++i) expected.push_back("note:n" + std::to_string(i));
        expected.push_back("end");
        EXPECT_EQ(found, expected);
        // Leaves out the pause line and "end": four lines mean 2 notes written, and the log must
        // then name 1 as not taken.
        const size_t written = expected.size() - 2;
        EXPECT_LE(written, 3u);
        // A killed process cannot log anything, so the count is looked for only after a normal
        // close, and only if something was left over.
        if (c.how != BusyCase::Crash && written < 3) {
            const std::string log = rendererLog();
            EXPECT_TRUE(contains(
                log, "Echo: the extension took no input for 5 s: " + std::to_string(3 - written) + " requests ("))
                << log;
        }
        if (c.how == BusyCase::Crash) {
            // The client outlives its page's process and must still close normally.
            x.requestClose(window->id);
            EXPECT_EQ(client.waitForExit(), std::optional<int>(0));
        }
    }
}

TEST_F(ExtensionWindowTest, ExtensionsSideBySideKeepTheirOwnAnswersInOrder) {
    writeFakeManifest(install, "Echo");
    // Both names run the same fake program, so only the routing of answers keeps the two objects
    // apart.
    writeFakeManifest(install, "Second");
    std::string foreign = server.url("/foreign.html");
    foreign.replace(foreign.find("127.0.0.1"), 9, "localhost");
    server.route("/foreign.html", 200, R"(<!DOCTYPE html><html><head><title>Foreign popup</title></head><body><script>
console.log("RESULT foreign " + JSON.stringify({echo: typeof Echo, host: typeof VormHost}) + " END");
</script></body></html>)");
    // Requests to the two objects alternate, and every answer must carry the object's own name and
    // the next number in turn. Each side sends 300 times about 10 KB, some 3 MB, which is below
    // the bound on held requests even while Echo reads slowly.
    const std::string start = page("/sidebyside.html", "Side by side", R"(
// Echo reads slowly; Second at once. Each checks that its answers are its own, in order.
function track(object, name) {
  var state = {next: 0, wrong: 0};
  object.Response = function (m) {
    if (m.from !== name || m.i !== state.next) ++state.wrong;
    if (++state.next === 300) result(name, state);
  };
}
track(Echo, "Echo");
track(Second, "Second");
Echo.Request("slow:5");
var pad = "p".repeat(10000), taken = 0;
for (var i = 0; i < 300; ++i) {
  if (Echo.Request(JSON.stringify({from: "Echo", i: i, pad: pad}))) ++taken;
  if (Second.Request(JSON.stringify({from: "Second", i: i, pad: pad}))) ++taken;
}
result("taken", taken);
var opened = false;
document.addEventListener("click", function () {
  if (opened) return;
  opened = true;
  window.open(")" + foreign + R"(", "foreign", "width=300,height=200");
  result("opened", true);
});
)");
    ClientProcess client({"--url=" + start, "--windowsize=700,500", "--windowpos=0,0"}, {}, "", install.program());
    const auto window = x.waitForWindow("Side by side");
    ASSERT_TRUE(window);
    // 300 for each object, none refused.
    EXPECT_EQ(result("taken").Int(), 600);
    x.click(350, 300, 1);
    EXPECT_EQ(result("opened"), COtxBool(true));
    // The popup is opened by a page that has the objects, but its address is of another origin, so
    // it gets neither of them.
    EXPECT_EQ(result("foreign"), OTX::FromJSON(R"({"echo":"undefined","host":"undefined"})"));
    // The report is made at the 300th answer, so next is 300, and wrong counts any answer that was
    // foreign or out of turn. Second need not wait for the slower Echo.
    EXPECT_EQ(result("Second"), OTX::FromJSON(R"({"next":300,"wrong":0})"));
    EXPECT_EQ(result("Echo"), OTX::FromJSON(R"({"next":300,"wrong":0})"));
    x.requestClose(window->id);
    EXPECT_EQ(client.waitForExit(), std::optional<int>(0));
}

}  // namespace

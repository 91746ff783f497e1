// The page object "VormHost" and its base, on a fake page.
#include "NativeClient/renderer/HostExtension.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "NativeClient/renderer/Renderer.h"
#include "NativeClient/tests/Fakes.h"
#include "platform/cef/CefTask.h"
#include "platform/cef/CefV8ValueImpl.h"
#include "testsupport/TestEnv.h"

using nctest::FakeBrowser;
using nctest::FakeV8Context;

namespace {

// Connects a host object that knows two versions to a fake browser whose main frame carries a
// recording context. A script that the host sends to its page therefore ends up in
// context->evaluated, where the tests read it.
class HostExtensionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Lets the test's thread count as the renderer thread. The setting outlives the fixture,
        // which is why TearDown puts TID_UI back.
        CefSetMainThread(TID_RENDERER);
        // A registry file with its header line and no keys, so no installed product can supply a
        // version.
        vormtest::writeFile(std::getenv("VORM_REGISTRY"), "Windows Registry Editor Version 5.00\n");
        browser->frame->context = context;
        versions.add("A", "1", "d1");
        versions.add("B", "2", "");
        host = std::make_shared<HostExtension>(versions.toValue());
        host->Connect(browser);
    }
    void TearDown() override { CefSetMainThread(TID_UI); }

    // The response that the page got for one call, as a value.
    COtxValue ask(const std::string& text) {
        // Cleared so that the size check below counts the scripts of this call alone.
        context->evaluated.clear();
        CefRefPtr<CefV8Value> retval;
        CefString exception;
        // True says that the request was answered, not that it succeeded: text that is not JSON
        // also gets true here, and the failure is told in the answer's "type".
        EXPECT_TRUE(host->Execute("Request", nullptr, {CefV8Value::CreateString(text)}, retval, exception));
        EXPECT_TRUE(retval && retval->IsBool() && retval->GetBoolValue());
        EXPECT_TRUE(exception.empty());
        EXPECT_EQ(context->evaluated.size(), 1u);
        const std::string script = context->evaluated.empty() ? "" : context->evaluated[0];
        // The answer reaches the page as a JSON value, never as script source.
        const std::string prefix = "VormHost.Response(JSON.parse(", suffix = "));";
        // Searching backwards from position 0 can match only at the start, so this is a "starts
        // with" check.
        EXPECT_EQ(script.rfind(prefix, 0), 0u) << script;
        // The answer is decoded twice. Between prefix and suffix stands a JSON string literal,
        // whose text is JSON again: for the script VormHost.Response(JSON.parse("{}")); the first
        // step yields the two characters {} and the second an empty map.
        const COtxValue literal =
            OTX::FromJSON(script.substr(prefix.size(), script.size() - prefix.size() - suffix.size()));
        return OTX::FromJSON(literal.String());
    }

    Versions versions;
    CefRefPtr<FakeBrowser> browser{new FakeBrowser(1, false)};
    CefRefPtr<FakeV8Context> context{new FakeV8Context};
    std::shared_ptr<HostExtension> host;
};

// Turns the value into text, so the number 7 and the string "7" compare alike; where the type
// matters it must be checked apart.
std::string member(const COtxValue& map, const char* key) { return OTX::GetParameter(map, key, 0).ToString().String(); }

TEST_F(HostExtensionTest, RequestsAreAnsweredBeforeTheCallReturns) {
    const COtxValue versionsAnswer = ask(R"({"id":7,"request":"GetVersions","parameters":{}})");
    EXPECT_EQ(member(versionsAnswer, "id"), "7");
    // The id must come back as the integer it was sent as, which the text comparison above cannot
    // tell.
    EXPECT_EQ(OTX::GetParameter(versionsAnswer, "id", 0).Type(), OTX::IntegerType);
    EXPECT_EQ(member(versionsAnswer, "response"), "GetVersions");
    EXPECT_EQ(member(versionsAnswer, "type"), "Success");
    EXPECT_EQ(OTX::GetParameter(versionsAnswer, "value", 0), versions.toValue());

    // The request text, then the three members expected in the answer. An empty value means that
    // the wording is left open.
    struct Case {
        std::string text, id, response, value;
    };
    const Case failures[] = {
        {"not json", "Unknown", "Unknown", ""},
        {R"({"request":"GetVersions","parameters":{}})", "Unknown", "Unknown", ""},
        {R"({"id":"a","parameters":{}})", "a", "Unknown", ""},
        {R"({"id":1,"request":"GetVersions"})", "1", "GetVersions", ""},
        {R"({"id":2,"request":"getversions","parameters":{}})", "2", "getversions", "Unknown request: getversions"},
        {R"({"id":3,"request":"Exit","parameters":{}})", "3", "Exit", "request failed"},  // no current context
        {R"({"id":4,"request":"Retry","parameters":{}})", "4", "Retry", "request failed"},
        {R"({"id":5,"request":"OpenDefaultBrowser","parameters":{"URL":"HTTP://x/"}})", "5", "OpenDefaultBrowser",
         "Invalid URL"},
        {R"({"id":6,"request":"OpenDefaultBrowser","parameters":{"URL":""}})", "6", "OpenDefaultBrowser",
         "Invalid URL"},
        {R"({"id":7,"request":"OpenDefaultBrowser","parameters":{}})", "7", "OpenDefaultBrowser", ""},
        // The table runs with no opener on PATH.
        {R"({"id":8,"request":"OpenDefaultBrowser","parameters":{"URL":"https://example.invalid/"}})", "8",
         "OpenDefaultBrowser", "Open default browser request failed: no \"xdg-open\" in PATH (package xdg-utils)"},
    };
    // As the whole PATH, this empty directory makes the https row fail in a known way and keeps
    // the test from starting a real browser.
    vormtest::TempDir emptyBin;
    const char* path = std::getenv("PATH");
    // Copied before the change, because setenv may invalidate the string that getenv returned.
    const std::string savedPath = path ? path : "";
    ::setenv("PATH", emptyBin.path().c_str(), 1);
    for (const auto& c : failures) {
        const COtxValue answer = ask(c.text);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(member(answer, "type"), "Fail");
        EXPECT_EQ(member(answer, "id"), c.id);
        EXPECT_EQ(member(answer, "response"), c.response);
        // With the wording left open there must still be some message.
        if (!c.value.empty())
            EXPECT_EQ(member(answer, "value"), c.value);
        else
            EXPECT_FALSE(member(answer, "value").empty());
    }
    ::setenv("PATH", savedPath.c_str(), 1);
}

// A missing or non-string first argument makes Execute return false and runs no script. Initialise
// accepts its string and returns true, but unlike Request it sends the page nothing.
TEST_F(HostExtensionTest, NativeCallsNeedOneStringArgument) {
    CefRefPtr<CefV8Value> retval;
    CefString exception;
    EXPECT_FALSE(host->Execute("Request", nullptr, {}, retval, exception));
    EXPECT_FALSE(retval);
    EXPECT_FALSE(host->Execute("Request", nullptr, {CefV8ValueImpl::Other()}, retval, exception));
    EXPECT_TRUE(context->evaluated.empty());
    EXPECT_TRUE(host->Execute("Initialise", nullptr, {CefV8Value::CreateString("{}")}, retval, exception));
    EXPECT_TRUE(retval->GetBoolValue());
    EXPECT_TRUE(context->evaluated.empty());
    // Only the first of two strings counts.
    EXPECT_TRUE(host->Execute("Request", nullptr,
                              {CefV8Value::CreateString(R"({"id":1,"request":"GetVersions","parameters":{}})"),
                               CefV8Value::CreateString("x")},
                              retval, exception));
    EXPECT_EQ(context->evaluated.size(), 1u);
    // Without a connected browser the answer is dropped.
    host->Disconnect();
    // The count stays at 1, the script left from the request above.
    host->Response("{}");
    EXPECT_EQ(context->evaluated.size(), 1u);
}

// Compares the generated source character by character, so a change in its spacing has to be made
// here as well. The guard in that source keeps a VormHost that already exists, and each function
// on it wraps a native function of the same name.
TEST_F(HostExtensionTest, PageObjectCode) {
    EXPECT_EQ(host->Code(),
              "var VormHost;if (!VormHost)VormHost = {protocol: 'V1'};(function() {VormHost.Request = function(a) {  "
              "native function Request();  return Request(a);};})();(function() {VormHost.Initialise = function(a) "
              "{  native function Initialise();  return Initialise(a);};})();");
}

TEST_F(HostExtensionTest, RendererBuildsTheHostObjectOnceWithItsVersionList) {
    CefRefPtr<Renderer> renderer(new Renderer);
    CefRefPtr<CefDictionaryValue> extra = CefDictionaryValue::Create();
    extra->SetString("vormVersion", "1.2.3");
    extra->SetString("vormStartUrl", "http://start/app");
    renderer->OnBrowserCreated(browser, extra);
    // A second announcement of the same browser must not add a second host object.
    renderer->OnBrowserCreated(browser, extra);
    ASSERT_EQ(renderer->Extensions(browser).size(), 1u);
    EXPECT_EQ(renderer->Extensions(browser)[0]->Name(), "VormHost");
    const COtxValue list = renderer->GetHostVersions();
    // The order is fixed: the product first, with the number passed as vormVersion, then the
    // client, CEF and Chromium. CEF is the entry without a date.
    ASSERT_EQ(list.List().size(), 4u);
    const char* names[] = {"Harlund OMBREL Mobile KYD", "VormNativeClient", "CEF", "Chromium"};
    const char* numbers[] = {"1.2.3", "4.2.0.26", "89.0.12+g2b76680+chromium-89.0.4389.90", "89.0.4389.90"};
    const char* dates[] = {"Mon Sep 12 16:58:00 GMTST 2022", "Mon Sep 12 16:58:00 GMTST 2022", "",
                           "Mon Sep 12 16:58:00 GMTST 2022"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(member(list.List()[i], "name"), names[i]);
        EXPECT_EQ(member(list.List()[i], "number"), numbers[i]);
        EXPECT_EQ(member(list.List()[i], "date"), dates[i]);
    }
    // Without a version the installed product answers, or "UNKNOWN".
    renderer->OnBrowserCreated(browser, CefDictionaryValue::Create());
    // The list follows the latest OnBrowserCreated: with an empty dictionary and no product in the
    // fixture's registry file, "1.2.3" gives way to "UNKNOWN".
    const COtxValue unknown = renderer->GetHostVersions();
    EXPECT_EQ(member(unknown.List()[0], "number"), "UNKNOWN");
    EXPECT_EQ(member(unknown.List()[0], "date"), "UNKNOWN");

    // The first context connects the objects, the last one's release disconnects them.
    renderer->OnContextCreated(browser, browser->frame, context);
    // Drops whatever creating the context may have evaluated, so that the next check sees one
    // script.
    context->evaluated.clear();
    renderer->Extensions(browser)[0]->Response("{}");
    EXPECT_EQ(context->evaluated, std::vector<std::string>{"VormHost.Response(JSON.parse(\"{}\"));"});
    renderer->OnContextReleased(browser, browser->frame, context);
    renderer->Extensions(browser)[0]->Response("{}");
    // Still the one script from before the release: the second Response reached no page.
    EXPECT_EQ(context->evaluated.size(), 1u);
}

}  // namespace

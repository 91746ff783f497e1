// The render side of the exit handshake and the context count, on fakes.
#include "NativeClient/renderer/Renderer.h"

#include <gtest/gtest.h>

#include "NativeClient/tests/Fakes.h"

using nctest::FakeBrowser;
using nctest::FakeV8Context;

namespace {

TEST(Renderer, ExitAsksThePageOrAnswersAtOnce) {
    CefRefPtr<Renderer> renderer(new Renderer);
    CefRefPtr<FakeBrowser> browser(new FakeBrowser(1, false));
    auto frame = browser->frame;
    frame->url = "http://start/page";

    // No script context: "Exit" goes back at once.
    EXPECT_TRUE(renderer->OnProcessMessageReceived(browser, frame, PID_BROWSER, CefProcessMessage::Create("Exit")));
    ASSERT_EQ(frame->sent.size(), 1u);
    EXPECT_EQ(frame->sent[0].target, PID_BROWSER);
    EXPECT_EQ(frame->sent[0].name, "Exit");

    // The page has the function: it is asked and nothing goes back yet.
    frame->context = new FakeV8Context;
    EXPECT_TRUE(renderer->OnProcessMessageReceived(browser, frame, PID_BROWSER, CefProcessMessage::Create("Exit")));
    EXPECT_EQ(frame->context->evaluated, std::vector<std::string>{"VormHostExitRequest();"});
    EXPECT_EQ(frame->context->scriptUrl, "http://start/page");
    EXPECT_EQ(frame->context->startLine, 0);
    EXPECT_EQ(frame->sent.size(), 1u);

    // The function is missing or throws: "Exit" goes back.
    frame->context->failure = "ReferenceError: Can't find variable: VormHostExitRequest";
    renderer->OnProcessMessageReceived(browser, frame, PID_BROWSER, CefProcessMessage::Create("Exit"));
    EXPECT_EQ(frame->sent.size(), 2u);

    // Other names are only reported as handled.
    EXPECT_TRUE(renderer->OnProcessMessageReceived(browser, frame, PID_BROWSER, CefProcessMessage::Create("exit")));
    EXPECT_EQ(frame->sent.size(), 2u);
    EXPECT_EQ(frame->context->evaluated.size(), 2u);
}

TEST(Renderer, DevToolsContextsDoNotCount) {
    CefRefPtr<Renderer> renderer(new Renderer);
    CefRefPtr<FakeBrowser> browser(new FakeBrowser(1, false));
    CefRefPtr<FakeV8Context> context(new FakeV8Context);
    CefRefPtr<CefDictionaryValue> extra = CefDictionaryValue::Create();
    extra->SetString("vormVersion", "1.2.3");
    extra->SetString("vormStartUrl", "http://start/");
    renderer->OnBrowserCreated(browser, extra);
    EXPECT_EQ(renderer->ProductVersion(), "1.2.3");
    CefRefPtr<FakeV8Context> devtools(new FakeV8Context);
    browser->frame->url = "devtools://devtools/inspector.html";
    renderer->OnContextCreated(browser, browser->frame, devtools);
    EXPECT_EQ(renderer->ContextCount(), 0);
    browser->frame->url = "http://start/";
    renderer->OnContextCreated(browser, browser->frame, context);
    EXPECT_EQ(renderer->ContextCount(), 1);
    browser->frame->url = "devtools://devtools/inspector.html";
    renderer->OnContextReleased(browser, browser->frame, devtools);
    EXPECT_EQ(renderer->ContextCount(), 1);
    browser->frame->url = "http://start/";
    renderer->OnContextReleased(browser, browser->frame, context);
    renderer->OnContextReleased(browser, browser->frame, context);
    EXPECT_EQ(renderer->ContextCount(), 0);
}

}  // namespace

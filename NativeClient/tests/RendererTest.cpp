// The render side of the exit handshake, the context count and each window's page objects, on
// fakes.
#include "NativeClient/renderer/Renderer.h"

#include <gtest/gtest.h>

#include "NativeClient/renderer/PageObjectRouter.h"
#include "NativeClient/tests/Fakes.h"
#include "platform/cef/CefTask.h"

using nctest::FakeBrowser;
using nctest::FakeV8Context;

namespace {

// One fake frame goes through four states and its lists grow from step to step, so the counts are
// running totals: sent holds 1, 1, 2 and 2 entries after the steps, and evaluated ends at 2.
TEST(Renderer, ExitAsksThePageOrAnswersAtOnce) {
    CefRefPtr<Renderer> renderer(new Renderer);
    CefRefPtr<FakeBrowser> browser(new FakeBrowser(1, false));
    auto frame = browser->frame;
    frame->url = "http://start/page";

    // No script context: "Exit" goes back at once.
    EXPECT_TRUE(renderer->OnProcessMessageReceived(browser, frame, PID_BROWSER, CefProcessMessage::Create("Exit")));
    // ASSERT rather than EXPECT, because the next lines read sent[0], which an empty list does not
    // have.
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
    // The context is there, but evaluating the script in it fails, so the answer is sent as if
    // there were no page to ask: sent rises from 1 to 2.
    renderer->OnProcessMessageReceived(browser, frame, PID_BROWSER, CefProcessMessage::Create("Exit"));
    EXPECT_EQ(frame->sent.size(), 2u);

    // Other names are only reported as handled.
    EXPECT_TRUE(renderer->OnProcessMessageReceived(browser, frame, PID_BROWSER, CefProcessMessage::Create("exit")));
    EXPECT_EQ(frame->sent.size(), 2u);
    // Two evaluations: the one that worked and the one that failed. The lower-case name added
    // none, so message names are compared with their case.
    EXPECT_EQ(frame->context->evaluated.size(), 2u);
}

// The count runs 0, 1, 1, 0: a DevTools context changes it neither when created nor when released.
// Both kinds share one fake frame, so its URL is set again before the context changes.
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
    // If this release were counted, the count would drop to 0 while the page's own context is
    // still there.
    renderer->OnContextReleased(browser, browser->frame, devtools);
    EXPECT_EQ(renderer->ContextCount(), 1);
    browser->frame->url = "http://start/";
    renderer->OnContextReleased(browser, browser->frame, context);
    // A second release of the same context must not take the count below zero.
    renderer->OnContextReleased(browser, browser->frame, context);
    EXPECT_EQ(renderer->ContextCount(), 0);
}

TEST(Renderer, EachWindowHasPageObjectsOfItsOwn) {
    // The test plays the renderer's main thread; its last line sets TID_UI again for tests that
    // follow in the same process.
    CefSetMainThread(TID_RENDERER);
    CefRefPtr<Renderer> renderer(new Renderer);
    CefRefPtr<CefDictionaryValue> extra = CefDictionaryValue::Create();
    extra->SetString("vormStartUrl", "http://start/");
    CefRefPtr<FakeBrowser> opener(new FakeBrowser(1, false)), popup(new FakeBrowser(2, true));
    // The list copies the two references, not the browsers, so the contexts set here are still
    // found through opener and popup after the loop.
    for (auto& browser : {opener, popup}) {
        browser->frame->context = new FakeV8Context;
        renderer->OnBrowserCreated(browser, extra);
        renderer->OnContextCreated(browser, browser->frame, browser->frame->context);
    }
    // Taken before the popup goes, so that its object can still be asked after the renderer has
    // let go of it.
    const auto openerHost = renderer->Extensions(opener), popupHost = renderer->Extensions(popup);
    ASSERT_EQ(openerHost.size(), 1u);
    ASSERT_EQ(popupHost.size(), 1u);
    EXPECT_NE(openerHost[0], popupHost[0]);
    // Each answers in its own window's page only.
    popupHost[0]->Response("{}");
    EXPECT_TRUE(opener->frame->context->evaluated.empty());
    EXPECT_EQ(popup->frame->context->evaluated.size(), 1u);
    EXPECT_TRUE(popupHost[0]->Serves(popup));
    EXPECT_FALSE(popupHost[0]->Serves(opener));

    // The popup's page goes: its objects are disconnected and forgotten, the opener's stay.
    renderer->OnContextReleased(popup, popup->frame, popup->frame->context);
    EXPECT_FALSE(popupHost[0]->Serves(popup));
    EXPECT_TRUE(openerHost[0]->Serves(opener));
    renderer->OnBrowserDestroyed(popup);
    EXPECT_TRUE(renderer->Extensions(popup).empty());
    // Two contexts were created and one released; destroying the popup's browser takes nothing
    // more off.
    EXPECT_EQ(renderer->ContextCount(), 1);
    openerHost[0]->Response("{}");
    EXPECT_EQ(opener->frame->context->evaluated.size(), 1u);
    CefSetMainThread(TID_UI);
}

// PageWindows is empty, so no window can be found for the call. Execute still returns true, CEF's
// sign for a handled call, and the refusal itself is the value false.
TEST(Renderer, ACallFromNoKnownWindowIsRefused) {
    auto windows = std::make_shared<PageWindows>();
    CefRefPtr<PageObjectRouter> router(new PageObjectRouter("VormHost", windows));
    CefRefPtr<CefV8Value> retval;
    CefString exception;
    // Outside a page there is no calling window.
    EXPECT_TRUE(router->Execute("Request", nullptr, {CefV8Value::CreateString("{}")}, retval, exception));
    // The null test comes first, and ASSERT ends the test here on failure, as the next line calls
    // through retval.
    ASSERT_TRUE(retval && retval->IsBool());
    EXPECT_FALSE(retval->GetBoolValue());
    EXPECT_TRUE(exception.empty());
}

}  // namespace

/*
 * Drives NativeClient through its engine callbacks with fake browsers and checks the fakes'
 * records and the log file. The closing tests follow one handshake: a close of the main window is
 * vetoed and passed to its page as "Exit", and the page's own "Exit", a crashed page process or a
 * hung one lets the listed windows close. Windows enter that list through OnAfterCreated and leave
 * it through OnBeforeClose. The remaining tests cover command-line switches, captions, console
 * logging, and the error page with its retry address. Command line, main thread and log pipe are
 * process-wide, so the fixture sets them for each test.
 */
#include "NativeClient/browser/NativeClient.h"

#include <gtest/gtest.h>

#include "NativeClient/common/ErrorPage.h"
#include "NativeClient/tests/Fakes.h"
#include "outside/Skarn/CLog.h"
#include "platform/cef/CefTask.h"
#include "testsupport/TestEnv.h"

using nctest::FakeBrowser;

namespace {

// Puts a program name in front, because InitFromArgv takes the first element as the program and
// not as a switch. The result replaces the global command line.
CefRefPtr<CefCommandLine> globalWith(std::vector<const char*> switches) {
    switches.insert(switches.begin(), "VormNativeClient");
    auto commandLine = CefCommandLine::CreateCommandLine();
    commandLine->InitFromArgv(static_cast<int>(switches.size()), switches.data());
    CefCommandLine::SetGlobalCommandLine(commandLine);
    return commandLine;
}

// Neither browser is known to the client at first; a test that needs them listed calls
// OnAfterCreated itself.
class NativeClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        CefSetMainThread(TID_UI);
        // Starts without switches, so that no window is changed unless a test asks for it.
        globalWith({});
        logFile = dir / "browser.log";
        ASSERT_TRUE(Vorm::CLog::OpenPipe(Vorm::logAPP, logFile, Vorm::CLog::OpenMode::Replace));
        // The detailed level lets the lines that tests search for reach the file; the console test
        // narrows it.
        Vorm::CLog::ReportingLevel(Vorm::logAPP, Vorm::logTRACE);
    }
    void TearDown() override {
        // Detaches the log before the fixture's members, and with them the temporary directory,
        // are destroyed.
        Vorm::CLog::SetPipe(Vorm::logAPP, nullptr, "");
        CefCommandLine::SetGlobalCommandLine(nullptr);
    }
    std::string log() { return vormtest::readFile(logFile); }

    vormtest::TempDir dir;
    std::string logFile;
    CefRefPtr<NativeClient> client{new NativeClient};
    CefRefPtr<FakeBrowser> main{new FakeBrowser(1, false)};
    CefRefPtr<FakeBrowser> popup{new FakeBrowser(2, true)};
};

TEST_F(NativeClientTest, ExitHandshakeVetoesUntilThePageAgrees) {
    client->OnAfterCreated(main);
    client->OnAfterCreated(popup);
    // Every close attempt of the main window sends one "Exit" to its page and keeps the window.
    EXPECT_TRUE(client->DoClose(main));
    // Asking again is not swallowed: each attempt sends its own message, so two attempts make two
    // entries.
    EXPECT_TRUE(client->DoClose(main));
    ASSERT_EQ(main->frame->sent.size(), 2u);
    EXPECT_EQ(main->frame->sent[0].target, PID_RENDERER);
    EXPECT_EQ(main->frame->sent[0].name, "Exit");
    // A popup closes at once and sends nothing.
    EXPECT_FALSE(client->DoClose(popup));
    EXPECT_TRUE(popup->frame->sent.empty());
    EXPECT_NE(log().find("Exit prevented; notifying renderer."), std::string::npos);
    EXPECT_NE(log().find("popup will be closed"), std::string::npos);

    // Letter case counts: "exit" is not handled.
    EXPECT_FALSE(client->OnProcessMessageReceived(main, main->frame, PID_RENDERER, CefProcessMessage::Create("exit")));
    EXPECT_FALSE(client->ExitAllowed());
    EXPECT_TRUE(client->OnProcessMessageReceived(main, main->frame, PID_RENDERER, CefProcessMessage::Create("Exit")));
    EXPECT_TRUE(client->ExitAllowed());
    // One unforced close for each listed window, main and popup alike, set off by the page's
    // "Exit".
    EXPECT_EQ(main->closes, std::vector<bool>{false});
    EXPECT_EQ(popup->closes, std::vector<bool>{false});
    // The fake does not call back into the client, so the test makes the repeated close attempt by
    // hand. With exit allowed the same call is no longer vetoed.
    EXPECT_FALSE(client->DoClose(main));
    EXPECT_EQ(main->frame->sent.size(), 2u);  // no further "Exit"
    EXPECT_NE(log().find("Exit is allowed"), std::string::npos);
}

// The count follows the list alone: closing a browser that was never listed leaves it at 2, and
// the closes of main and popup bring it to 1 and 0.
TEST_F(NativeClientTest, LoopEndsWithTheLastBrowserAndEmptyListChangesNothing) {
    client->CloseAllBrowsers(false);
    EXPECT_FALSE(client->ExitAllowed());  // nothing listed: flag untouched
    client->OnAfterCreated(main);
    client->OnAfterCreated(popup);
    CefRefPtr<FakeBrowser> stranger(new FakeBrowser(9, true));
    client->OnBeforeClose(stranger);
    EXPECT_EQ(client->BrowserCount(), 2u);
    client->OnBeforeClose(main);
    EXPECT_EQ(client->BrowserCount(), 1u);
    client->OnBeforeClose(popup);
    EXPECT_EQ(client->BrowserCount(), 0u);
    // The quit request is remembered: the loop would end at once.
    CefRunMessageLoop();
}

TEST_F(NativeClientTest, CloseAllBrowsersFromAnotherThreadMovesToTheUiThread) {
    client->OnAfterCreated(main);
    // After join the call is over, yet no close has been noted: the work was handed to the UI
    // thread and not done on the calling one.
    std::thread([&] { client->CloseAllBrowsers(false); }).join();
    EXPECT_TRUE(main->closes.empty());
    // Runs the waiting tasks on the test's thread, which the fixture declared to be the UI thread.
    CefRunPendingTasks();
    EXPECT_EQ(main->closes, std::vector<bool>{false});
    EXPECT_TRUE(client->ExitAllowed());
}

// With no page that can answer, the main window closes when asked, and every other window with it.
TEST_F(NativeClientTest, CrashedPageProcessLetsEveryWindowClose) {
    client->OnAfterCreated(main);
    client->OnAfterCreated(popup);
    // A popup's crash does not count for the main window, whose next close attempt is still vetoed
    // and sends the first "Exit".
    client->OnRenderProcessTerminated(popup, TS_PROCESS_CRASHED);
    EXPECT_TRUE(client->DoClose(main));
    client->OnRenderProcessTerminated(main, TS_PROCESS_CRASHED);
    // A page that loads again can answer again.
    client->OnLoadEnd(main, main->frame, 200);
    // Vetoed again with a second "Exit", because the load that ended in between cancels the effect
    // of the crash.
    EXPECT_TRUE(client->DoClose(main));
    // A crash by itself closes nothing; a close attempt has to follow.
    EXPECT_TRUE(main->closes.empty());
    client->OnRenderProcessTerminated(main, TS_PROCESS_CRASHED);
    // With the page dead the request is granted at once, and the same call sets the exit flag and
    // sends the unforced closes to both windows.
    EXPECT_FALSE(client->DoClose(main));
    EXPECT_TRUE(client->ExitAllowed());
    EXPECT_EQ(main->closes, std::vector<bool>{false});
    EXPECT_EQ(popup->closes, std::vector<bool>{false});
    EXPECT_EQ(main->frame->sent.size(), 2u);  // "Exit" only while the page could answer

    // Without the render library no page ever can.
    CefRefPtr<NativeClient> bare(new NativeClient);
    CefRefPtr<FakeBrowser> bareMain(new FakeBrowser(3, false)), barePopup(new FakeBrowser(4, true));
    bare->OnAfterCreated(bareMain);
    bare->OnAfterCreated(barePopup);
    // Applies to browsers that are already listed: the next close attempt succeeds without any
    // crash and without a message.
    bare->SetNoRenderSide();
    EXPECT_FALSE(bare->DoClose(bareMain));
    EXPECT_EQ(barePopup->closes, std::vector<bool>{false});
    EXPECT_TRUE(bareMain->frame->sent.empty());
}

// A page whose process cannot answer a close request is ended and every window closes; a popup's
// is left to wait (it closes without asking anyway).
TEST_F(NativeClientTest, AHungPageIsEndedAndEveryWindowCloses) {
    // Counts which of the two choices the client makes for an unresponsive process.
    struct Callback : CefUnresponsiveProcessCallback {
        void Wait() override { ++waits; }
        void Terminate() override { ++terminations; }
        int waits = 0, terminations = 0;
        IMPLEMENT_REFCOUNTING(Callback);
    };
    client->OnAfterCreated(main);
    client->OnAfterCreated(popup);
    // Leaves a close request unanswered, which is the state in which the hang is reported.
    EXPECT_TRUE(client->DoClose(main));
    CefRefPtr<Callback> forPopup(new Callback), forMain(new Callback);
    // False leaves the decision to the engine, and the popup's hang closes no window.
    EXPECT_FALSE(client->OnRenderProcessUnresponsive(popup, forPopup));
    EXPECT_EQ(forPopup->terminations, 0);
    EXPECT_TRUE(main->closes.empty());
    // True tells the engine that the client has dealt with the hang, here by calling Terminate on
    // the callback before the windows are closed.
    EXPECT_TRUE(client->OnRenderProcessUnresponsive(main, forMain));
    EXPECT_EQ(forMain->terminations, 1);
    EXPECT_EQ(forMain->waits, 0);
    EXPECT_EQ(main->closes, std::vector<bool>{false});
    EXPECT_EQ(popup->closes, std::vector<bool>{false});
    EXPECT_TRUE(client->ExitAllowed());
    EXPECT_NE(log().find("NativeClient::OnRenderProcessUnresponsive:The page does not answer the close request"),
              std::string::npos)
        << log();
}

// Each row starts with a fresh window at (10, 20) of 800x600, so unchanged numbers mean that the
// client left it alone.
TEST_F(NativeClientTest, WindowSwitchesChangeEveryWindowButDevTools) {
    struct Case {
        std::vector<const char*> switches;
        std::string title;
        bool titleBar, fullscreen;
        int x, y, width, height;
    };
    // Fullscreen also takes the title bar away and fills the 1280x1024 screen from (0, 0),
    // whatever value follows the switch. The exemption needs the exact title "DevTools": "DevTools
    // extra" is treated like any other window.
    const Case cases[] = {
        {{}, "VormNativeClient", true, false, 10, 20, 800, 600},
        {{"--disable-titlebar"}, "VormNativeClient", false, false, 10, 20, 800, 600},
        {{"--fullscreen=ignored"}, "", false, true, 0, 0, 1280, 1024},
        {{"--fullscreen", "--disable-titlebar"}, "DevTools extra", false, true, 0, 0, 1280, 1024},
        {{"--fullscreen", "--disable-titlebar"}, "DevTools", true, false, 10, 20, 800, 600},
    };
    // Counts up because the browsers all go to the same client and identifiers tell browsers
    // apart.
    int id = 10;
    for (const auto& c : cases) {
        globalWith(c.switches);
        CefRefPtr<FakeBrowser> browser(new FakeBrowser(id++, false));
        // Set before OnAfterCreated, which decides by the window's title at that moment.
        browser->window.title = c.title;
        client->OnAfterCreated(browser);
        const auto& w = browser->window;
        SCOPED_TRACE(c.title + " " + std::to_string(c.switches.size()));
        EXPECT_EQ(w.titleBar, c.titleBar);
        EXPECT_TRUE(w.decorated);  // only the title bar goes: the sizing border stays
        EXPECT_EQ(w.fullscreen, c.fullscreen);
        EXPECT_EQ(w.x, c.x);
        EXPECT_EQ(w.y, c.y);
        EXPECT_EQ(w.width, c.width);
        EXPECT_EQ(w.height, c.height);
        EXPECT_TRUE(w.resizable);
    }
}

TEST_F(NativeClientTest, TitleBecomesCaptionWithIcon) {
    // The caption is UTF-8 and must arrive byte for byte. This browser was never listed, so
    // captions do not depend on OnAfterCreated.
    client->OnTitleChange(main, "Werkstatt \xC3\xBC");
    EXPECT_EQ(main->window.title, "Werkstatt \xC3\xBC");
    EXPECT_EQ(main->window.icons, 4u);
}

TEST_F(NativeClientTest, ConsoleMessagesByLevelAndFilePart) {
    // A smaller number is more severe. A severity outside the known ones, such as 99, is logged
    // like an error rather than dropped.
    EXPECT_EQ(NativeClient::ConsoleLogLevel(LOGSEVERITY_DEFAULT), 4);
    EXPECT_EQ(NativeClient::ConsoleLogLevel(LOGSEVERITY_VERBOSE), 4);
    EXPECT_EQ(NativeClient::ConsoleLogLevel(LOGSEVERITY_INFO), 3);
    EXPECT_EQ(NativeClient::ConsoleLogLevel(LOGSEVERITY_WARNING), 1);
    EXPECT_EQ(NativeClient::ConsoleLogLevel(LOGSEVERITY_ERROR), 0);
    EXPECT_EQ(NativeClient::ConsoleLogLevel(LOGSEVERITY_FATAL), 0);
    EXPECT_EQ(NativeClient::ConsoleLogLevel(99), 0);
    // The part after the last slash, except that a slash in first place does not split: "/main.js"
    // stays whole. A trailing slash leaves an empty part.
    const std::pair<std::string, std::string> parts[] = {
        {"http://host/app/main.js", "main.js"},
        {"/main.js", "/main.js"},
        {"main.js", "main.js"},
        {"", ""},
        {"a/b/", ""},
    };
    for (const auto& [source, part] : parts) EXPECT_EQ(NativeClient::ConsoleFilePart(source), part) << source;

    // Lets a warning (level 1) through and holds back information (level 3).
    Vorm::CLog::ReportingLevel(Vorm::logAPP, Vorm::logWARNING);
    EXPECT_TRUE(client->OnConsoleMessage(main, LOGSEVERITY_WARNING, "warned", "http://h/x/app.js", 12));
    // The result is true although nothing is written: it does not depend on the reporting level.
    EXPECT_TRUE(client->OnConsoleMessage(main, LOGSEVERITY_INFO, "informed", "http://h/x/app.js", 13));
    EXPECT_NE(log().find("NativeClient::OnConsoleMessage:warned: app.js:12"), std::string::npos);
    EXPECT_EQ(log().find("informed"), std::string::npos);
}

TEST_F(NativeClientTest, LoadErrorsShowTheErrorPageAndRetryLoadsTheLastFailure) {
    // Retry before any failure loads nothing.
    EXPECT_TRUE(client->OnProcessMessageReceived(main, main->frame, PID_RENDERER, CefProcessMessage::Create("Retry")));
    EXPECT_TRUE(main->frame->loaded.empty());

    client->OnLoadError(main, main->frame, ERR_ABORTED, "cancelled", "http://a/");
    // An aborted load is no failure to show, so no error page is loaded.
    EXPECT_TRUE(main->frame->loaded.empty());
    client->OnLoadError(main, main->frame, ERR_NAME_NOT_RESOLVED, "not resolved", "http://nowhere.invalid/");
    ASSERT_EQ(main->frame->loaded.size(), 1u);
    // ERR_NAME_NOT_RESOLVED is -105, and the error page receives that number as its code.
    EXPECT_EQ(main->frame->loaded[0], ErrorPage::Url(-105));
    EXPECT_NE(main->frame->loaded[0].find("/resources/www/VormNativeClientSplashScreenFailed.html?code=-105"),
              std::string::npos);
    EXPECT_EQ(main->frame->loaded[0].rfind("file:///", 0), 0u);

    // These statuses lie outside 400 to 599, with 399 and 600 as the nearest neighbours, and none
    // of them loads the error page.
    for (int status : {0, 200, 399, 600}) client->OnLoadEnd(main, main->frame, status);
    EXPECT_EQ(main->frame->loaded.size(), 1u);
    // OnLoadEnd is given no address, so the failed one has to come from the frame itself.
    main->frame->url = "http://a/missing";
    client->OnLoadEnd(main, main->frame, 404);
    CefRefPtr<FakeBrowser> other(new FakeBrowser(3, false));
    other->frame->main = false;
    other->frame->url = "http://a/busy";
    client->OnLoadEnd(other, other->frame, 503);  // a sub-frame gets the page in itself
    EXPECT_EQ(main->frame->loaded.back(), ErrorPage::Url(404));
    EXPECT_EQ(other->frame->loaded.back(), ErrorPage::Url(503));
    // One retry address serves the whole client: the sub-frame's 503 came last and replaced the
    // main frame's 404 address.
    EXPECT_EQ(client->RetryUrl(), "http://a/busy");

    // The error page's own failure does not show it again.
    client->OnLoadError(main, main->frame, ERR_FILE_NOT_FOUND, "missing", ErrorPage::Url(-6));
    // If the error page's own failure were shown too, an unreadable page would load itself over
    // and over. The retry address must also stay, or Retry would lead back to the error page.
    EXPECT_EQ(main->frame->loaded.back(), ErrorPage::Url(404));
    EXPECT_EQ(client->RetryUrl(), "http://a/busy");

    main->frame->loaded.clear();
    EXPECT_TRUE(client->OnProcessMessageReceived(main, main->frame, PID_RENDERER, CefProcessMessage::Create("Retry")));
    // The retry loads in the frame that sent the message, here the main one, although the address
    // failed in another browser's sub-frame.
    EXPECT_EQ(main->frame->loaded, std::vector<std::string>{"http://a/busy"});
    EXPECT_NE(log().find("HTTP Error: 404: http://a/missing"), std::string::npos);
    EXPECT_NE(log().find("not resolved: http://nowhere.invalid/"), std::string::npos);
}

}  // namespace

/*
 * Adjusts the command line and opens the browser window. Once the CEF context is ready,
 * OnContextInitialized turns the switches into a window record, creates the client and passes the
 * start URL and product version on to the page side. If no window can be created, startFailed_ is
 * set before the message loop is ended, so StartFailed tells that case from a normal exit.
 */
#include "NativeClient/browser/Browser.h"

#include <climits>
#include <cstdlib>

#include "NativeClient/browser/NativeClient.h"
#include "NativeClient/common/DeveloperMode.h"
#include "outside/Skarn/CLog.h"
#include "util/Strings.h"

Browser::Browser(std::string productVersion) : productVersion_(std::move(productVersion)) {
    VORM_LOG_OBJ(Vorm::logTRACE, "Browser::Browser");
}

void Browser::OnBeforeCommandLineProcessing(const CefString&, CefRefPtr<CefCommandLine> commandLine) {
    // A cache folder given on the command line wins; "NUL:" is only the default.
    if (!commandLine->HasSwitch("disk-cache-dir")) commandLine->AppendSwitchWithValue("disk-cache-dir", "NUL:");
}

namespace {

int readInt(const std::string& text) {
    const long value = std::strtol(text.c_str(), nullptr, 10);
    // strtol saturates at the range of long, which can be wider than int, so the value is clamped
    // again: with a 64-bit long, "3000000000" gives INT_MAX.
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace

bool Browser::ParseIntPair(const std::string& text, int& first, int& second) {
    const auto parts = VormUtil::split(text, ',');
    if (parts.size() != 2) return false;
    first = readInt(parts[0]);
    second = readInt(parts[1]);
    return true;
}

CefWindowInfo Browser::MakeWindowInfo(CefRefPtr<CefCommandLine> commandLine) {
    CefWindowInfo info;
    if (commandLine->HasSwitch("fullscreen")) {
        info.ex_style = WS_EX_APPWINDOW;
        info.style = WS_VISIBLE | WS_MAXIMIZE;
    } else {
        info.window_name = "VormNativeClient";
        info.style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_VISIBLE;
        info.x = info.y = info.width = info.height = CW_USEDEFAULT;
        if (commandLine->HasSwitch("disable-border")) info.style &= ~WS_THICKFRAME;
        // "800,600" sets width 800 and height 600; a value that is not a pair, such as "800",
        // leaves CW_USEDEFAULT in place.
        ParseIntPair(commandLine->GetSwitchValue("windowsize"), info.width, info.height);
        ParseIntPair(commandLine->GetSwitchValue("windowpos"), info.x, info.y);
    }
    if (commandLine->HasSwitch("ontop")) info.ex_style |= WS_EX_TOPMOST;
    return info;
}

void Browser::OnContextInitialized() {
    CefRefPtr<CefCommandLine> commandLine = CefCommandLine::GetGlobalCommandLine();
    const CefWindowInfo info = MakeWindowInfo(commandLine);
    CefBrowserSettings settings;
    const std::string url = GetStartUrl(commandLine);
    VORM_LOG_OBJ(Vorm::logTRACE, "Browser::OnContextInitialized") << "Opening URL " << url;
    CefRefPtr<NativeClient> client(new NativeClient);
    // Set before the window exists, so that its first close request already finds it; DoClose
    // would otherwise wait for an answer that no page can give.
    if (!CefCheckRenderLibrary().empty()) client->SetNoRenderSide();
    CefRefPtr<CefDictionaryValue> extra = CefDictionaryValue::Create();
    extra->SetString("vormVersion", productVersion_);
    // The render side offers the page objects to this origin only.
    extra->SetString("vormStartUrl", url);
    // Without a window nothing could ever end the loop: the start has failed.
    if (!CefBrowserHost::CreateBrowserSync(info, client, url, settings, extra, nullptr)) {
        VORM_LOG_OBJ(Vorm::logERROR, "Browser::OnContextInitialized") << "Failed to create the browser window";
        startFailed_ = true;
        CefQuitMessageLoop();
    }
}

/*
 * Start-up shared by the browser process and CEF's helper processes, told apart by the "type"
 * switch, which is empty in the browser process. Logging, developer mode, role, version lookup and
 * the application object are settled first, because CefExecuteProcess needs that object and a
 * helper process spends its life inside the call. Only the browser process goes on to complete the
 * settings, initialise CEF, run the message loop and shut CEF down.
 */
#include "NativeClient/WinMain.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "NativeClient/browser/Browser.h"
#include "NativeClient/common/BuildSettings.h"
#include "NativeClient/common/DeveloperMode.h"
#include "NativeClient/common/StartupText.h"
#include "NativeClient/renderer/ExtensionManifest.h"
#include "NativeClient/renderer/Renderer.h"
#include "outside/Skarn/CLog.h"
#include "platform/installer/InstalledProduct.h"
#include "platform/process/Process.h"
#include "util/Paths.h"

namespace {

// Emptied at the start; appended to afterwards, so that render processes sharing the file do not
// overwrite one another. Never follows a link.
FILE* openLogFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return nullptr;
    FILE* file = ::fdopen(fd, "a");
    // Once fdopen succeeds the stream owns the descriptor; only on failure must it be closed here.
    if (!file) ::close(fd);
    return file;
}

// A line on standard error, for whoever started the program from a terminal.
void tellUser(const std::string& text) {
    std::fprintf(stderr, "VormNativeClient: %s\n", text.c_str());
    std::fflush(stderr);
}

}  // namespace

int WinMain(const CefMainArgs& args) {
    vorm::platform::ignoreSigpipe();
    CefRefPtr<CefCommandLine> commandLine = CefCommandLine::CreateCommandLine();
    commandLine->InitFromArgv(args.argc, args.argv);
    const std::string processType = commandLine->GetSwitchValue("type");

    Vorm::CLog::Init("");
    const std::string logFolder = VormUtil::expandEnv("%TEMP%/Harlund/Vorm/NativeClient/");
    if (std::string why; !VormUtil::createDirectories(logFolder, &why)) {
        std::fputs("Failed to initialise.", stdout);  // as callers read it: standard output, no line end
        std::fflush(stdout);
        tellUser("Failed to initialise: cannot make the log folder " + logFolder + ": " + why);
        return ExitLogFolderFailed;
    }
    std::string logFile;
    if (processType.empty())
        logFile = logFolder + "browser.log";
    else if (processType == "renderer")
        logFile = logFolder + processType + ".log";
    // Other process types have an empty logFile and get no file. One that cannot be opened is
    // passed over, and start-up goes on without it.
    if (!logFile.empty())
        if (FILE* file = openLogFile(logFile)) Vorm::CLog::SetPipe(Vorm::logAPP, file, "");

    VORM_LOG(Vorm::logTRACE, "WinMain") << MaskedCommandLine(commandLine);
    CefEnableHighDPISupport();

    CefSettings settings;
    std::string productVersion;
    // The "version" switch counts only in developer mode; outside it productVersion stays empty
    // here and CEF is told to ignore command line switches.
    if (std::string whyNot; IsDeveloperMode(&whyNot)) {
        productVersion = commandLine->GetSwitchValue("version");
    } else {
        settings.command_line_args_disabled = 1;
        VORM_LOG(Vorm::logDEBUG, "WinMain") << "Developer mode off: " << whyNot;
    }
    if (commandLine->HasSwitch("role")) SetRole(commandLine->GetSwitchValue("role"));
    // The version found is only logged: productVersion stays empty and reaches Browser and
    // UserAgent that way.
    if (productVersion.empty()) {
        std::string version, date;
        if (GetInstalledProductInfo(ProductName, version, date))
            VORM_LOG(Vorm::logTRACE, "WinMain") << ProductName << ":" << version << ":" << date;
        else
            VORM_LOG(Vorm::logTRACE, "WinMain") << ProductName << " not installed";
    }

    // Keeps the Browser type for the StartFailed query at the end; application refers to the same
    // object. In a helper process this stays null.
    CefRefPtr<Browser> browser;
    CefRefPtr<CefApp> application;
    if (processType.empty())
        application = browser = new Browser(productVersion);
    else if (processType == "renderer")
        application = new Renderer(ExtensionManifest::Read());

    // Returns -1 at once in the browser process. In a helper process it returns when that process
    // is done, with its exit code, so nothing below runs there.
    const int code = CefExecuteProcess(args, application, nullptr);
    if (code >= 0) return code;

    // The program still starts, but its pages get no page objects: the user must hear of it.
    if (const std::string missing = CefCheckRenderLibrary(); !missing.empty()) {
        VORM_LOG(Vorm::logERROR, "WinMain") << missing;
        tellUser(missing);
    }

    std::string locale;
    // On an error both locale settings keep their defaults and the start goes on.
    if (const int error = GetUserDefaultLocaleName(locale); error == 0) {
        settings.locale = locale;
        settings.accept_language_list = locale;
    } else {
        VORM_LOG(Vorm::logWARNING, "WinMain") << "Error setting locale: " << error;
    }
    settings.no_sandbox = 1;
    settings.user_agent = UserAgent(productVersion);
    settings.cache_path = VormUtil::expandEnv("%APPDATA%/Harlund/Vorm/Cef_Cache");

    VORM_LOG(Vorm::logTRACE, "WinMain") << "Initialise CEF.";
    // Without a display there is no window that could end the loop.
    if (!CefInitialize(args, settings, application, nullptr)) {
        VORM_LOG(Vorm::logERROR, "WinMain") << "Failed to initialise CEF!";
        tellUser("Failed to initialise CEF!");
        return ExitStartFailed;
    }
    CefRunMessageLoop();
    CefShutdown();
    VORM_LOG(Vorm::logTRACE, "WinMain") << "Exit";
    // A start that failed after CEF was initialised shows only in the Browser object, so it is
    // asked once the loop has ended.
    return browser && browser->StartFailed() ? ExitStartFailed : 0;
}

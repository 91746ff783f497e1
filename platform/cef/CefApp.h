#pragma once
// The process model: application object, process handlers, settings and the process calls.
#include "platform/cef/CefBrowser.h"
#include "platform/cef/CefCommandLine.h"
#include "platform/cef/CefV8.h"

class CefBrowserProcessHandler : public virtual CefBaseRefCounted {
public:
    virtual void OnContextInitialized() {}
};

class CefRenderProcessHandler : public virtual CefBaseRefCounted {
public:
    virtual void OnBrowserCreated(CefRefPtr<CefBrowser>, CefRefPtr<CefDictionaryValue>) {}
    // The browser's page has gone; every context of it was released before.
    virtual void OnBrowserDestroyed(CefRefPtr<CefBrowser>) {}
    virtual void OnContextCreated(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefV8Context>) {}
    virtual void OnContextReleased(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefV8Context>) {}
    virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefProcessId,
                                          CefRefPtr<CefProcessMessage>) {
        return false;
    }
    // Layer addition: whether the script context that a frame's new document gets is given the
    // registered extensions. By default every context gets them.
    virtual bool ShouldInstallExtensions(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>) { return true; }
};

class CefApp : public virtual CefBaseRefCounted {
public:
    virtual void OnBeforeCommandLineProcessing(const CefString& /*processType*/,
                                               CefRefPtr<CefCommandLine> /*commandLine*/) {}
    virtual CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() { return nullptr; }
    virtual CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() { return nullptr; }
};

struct CefMainArgs {
    CefMainArgs() = default;
    CefMainArgs(int argc_, char** argv_) : argc(argc_), argv(argv_) {}
    int argc = 0;
    char** argv = nullptr;
};

struct CefSettings {
    int no_sandbox = 0;
    int command_line_args_disabled = 0;
    int multi_threaded_message_loop = 0;
    CefString cache_path;
    CefString user_agent;
    CefString locale;
    CefString accept_language_list;
};

// In the program: -1 for the browser process (no "type"), else 0 once the sub-process of that
// type has nothing to run. In a render process: hands the application to the layer and returns 0.
int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application, void* sandboxInfo);
// Browser process: opens the display and the web context. False when that fails; the reason
// (such as no display) goes to standard error.
bool CefInitialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application,
                   void* sandboxInfo);
void CefRunMessageLoop();
void CefQuitMessageLoop();
void CefShutdown();
void CefEnableHighDPISupport();

// Folder of the program's file; in a render process the browser process's program folder.
std::string CefGetProgramDirectory();

// Browser process: why web processes will run without the render library (so that pages get no
// page objects), naming the folder it is loaded from; empty when it is there. Empty in a render
// process.
std::string CefCheckRenderLibrary();

// Defined by the program: its start-up in a render process, called once when the layer's render
// library is loaded there, with the render process's command line (switch "type" = "renderer").
int CefRenderProcessMain(const CefMainArgs& args);

#pragma once
// The client of a browser and the handlers it hands out. Every operation has a default.
#include "platform/cef/CefBrowser.h"
#include "platform/cef/CefContextMenu.h"
#include "platform/cef/CefDownload.h"
#include "platform/cef/CefRequest.h"

class CefDisplayHandler : public virtual CefBaseRefCounted {
public:
    virtual void OnTitleChange(CefRefPtr<CefBrowser>, const CefString&) {}
    // True: the layer does not print the message itself.
    virtual bool OnConsoleMessage(CefRefPtr<CefBrowser>, cef_log_severity_t, const CefString&, const CefString&, int) {
        return false;
    }
};

class CefLifeSpanHandler : public virtual CefBaseRefCounted {
public:
    virtual void OnAfterCreated(CefRefPtr<CefBrowser>) {}
    // True keeps the window open.
    virtual bool DoClose(CefRefPtr<CefBrowser>) { return false; }
    virtual void OnBeforeClose(CefRefPtr<CefBrowser>) {}
};

class CefLoadHandler : public virtual CefBaseRefCounted {
public:
    virtual void OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int /*httpStatusCode*/) {}
    virtual void OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, cef_errorcode_t,
                             const CefString& /*errorText*/, const CefString& /*failedUrl*/) {}
};

class CefRequestHandler : public virtual CefBaseRefCounted {
public:
    virtual void OnRenderProcessTerminated(CefRefPtr<CefBrowser>, cef_termination_status_t) {}
    // The page's process has not answered for a while after a close was asked for, or kept off by
    // the client (its main thread is busy, such as in an endless script). True: the callback
    // decides; false waits. OnRenderProcessResponsive follows if it answers after all.
    virtual bool OnRenderProcessUnresponsive(CefRefPtr<CefBrowser>, CefRefPtr<CefUnresponsiveProcessCallback>) {
        return false;
    }
    virtual void OnRenderProcessResponsive(CefRefPtr<CefBrowser>) {}
    // A server or proxy asks who the user is. True: the callback answers (now or later); false
    // cancels the request.
    virtual bool GetAuthCredentials(CefRefPtr<CefBrowser>, const CefString& /*originUrl*/, bool /*isProxy*/,
                                    const CefString& /*host*/, int /*port*/, const CefString& /*realm*/,
                                    const CefString& /*scheme*/, CefRefPtr<CefAuthCallback>) {
        return false;
    }
    // The server's certificate failed its check. True: the callback decides; false refuses the
    // load, which then fails with the certificate's error code.
    virtual bool OnCertificateError(CefRefPtr<CefBrowser>, cef_errorcode_t, const CefString& /*requestUrl*/,
                                    CefRefPtr<CefSSLInfo>, CefRefPtr<CefCallback>) {
        return false;
    }
    // The server asks for a client certificate. True: the callback selects (or selects none);
    // false goes on without a certificate.
    virtual bool OnSelectClientCertificate(CefRefPtr<CefBrowser>, bool /*isProxy*/, const CefString& /*host*/,
                                           int /*port*/, const CefX509CertificateList&,
                                           CefRefPtr<CefSelectClientCertificateCallback>) {
        return false;
    }
};

class CefContextMenuHandler : public virtual CefBaseRefCounted {
public:
    // The model holds the engine's items; what it holds afterwards is shown (nothing when empty).
    virtual void OnBeforeContextMenu(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefContextMenuParams>,
                                     CefRefPtr<CefMenuModel>) {}
    // The user chose an item the client added. True when the client handled it.
    virtual bool OnContextMenuCommand(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefContextMenuParams>,
                                      int /*commandId*/, int /*eventFlags*/) {
        return false;
    }
};

class CefDownloadHandler : public virtual CefBaseRefCounted {
public:
    // Where a new download goes: the callback's Continue; without it the download is cancelled.
    virtual void OnBeforeDownload(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem>, const CefString& /*suggestedName*/,
                                  CefRefPtr<CefBeforeDownloadCallback>) {}
    // The download's state changed (complete, cancelled, interrupted).
    virtual void OnDownloadUpdated(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem>,
                                   CefRefPtr<CefDownloadItemCallback>) {}
};

class CefClient : public virtual CefBaseRefCounted {
public:
    virtual CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() { return nullptr; }
    virtual CefRefPtr<CefDisplayHandler> GetDisplayHandler() { return nullptr; }
    virtual CefRefPtr<CefDownloadHandler> GetDownloadHandler() { return nullptr; }
    virtual CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() { return nullptr; }
    virtual CefRefPtr<CefLoadHandler> GetLoadHandler() { return nullptr; }
    virtual CefRefPtr<CefRequestHandler> GetRequestHandler() { return nullptr; }
    // True when the message was handled.
    virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefProcessId,
                                          CefRefPtr<CefProcessMessage>) {
        return false;
    }
};

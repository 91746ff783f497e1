#pragma once
// Downloads: what the client learns of one, and how it says where the file goes.
#include <cstdint>

#include "platform/cef/CefBase.h"

class CefDownloadItem : public virtual CefBaseRefCounted {
public:
    virtual uint32_t GetId() = 0;  // unique within the browser process
    virtual CefString GetURL() = 0;
    virtual CefString GetSuggestedFileName() = 0;
    // The destination once it is known; empty before.
    virtual CefString GetFullPath() = 0;
    virtual bool IsInProgress() = 0;
    virtual bool IsComplete() = 0;  // every byte is in the file
    virtual bool IsCanceled() = 0;
    // Ended without the file: a network failure or an HTTP error status.
    virtual bool IsInterrupted() = 0;
};

class CefBeforeDownloadCallback : public virtual CefBaseRefCounted {
public:
    // downloadPath: the file to write (an existing one is replaced), or the path the save dialog
    // proposes with showDialog; a cancelled dialog cancels the download. Without Continue the
    // download is cancelled.
    virtual void Continue(const CefString& downloadPath, bool showDialog) = 0;
};

class CefDownloadItemCallback : public virtual CefBaseRefCounted {
public:
    virtual void Cancel() = 0;
};

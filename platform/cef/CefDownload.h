#pragma once
// Downloads: what the client learns of one, and how it says where the file goes.
#include <cstdint>

#include "platform/cef/CefBase.h"

// Why a download ended without its file.
enum cef_download_interrupt_reason_t {
    CEF_DOWNLOAD_INTERRUPT_REASON_NONE = 0,
    CEF_DOWNLOAD_INTERRUPT_REASON_FILE_FAILED = 1,
    CEF_DOWNLOAD_INTERRUPT_REASON_FILE_ACCESS_DENIED = 2,
    CEF_DOWNLOAD_INTERRUPT_REASON_FILE_NO_SPACE = 3,
    CEF_DOWNLOAD_INTERRUPT_REASON_FILE_NAME_TOO_LONG = 5,
    CEF_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED = 20,
    CEF_DOWNLOAD_INTERRUPT_REASON_SERVER_FAILED = 30,
    CEF_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED = 40,
    CEF_DOWNLOAD_INTERRUPT_REASON_USER_SHUTDOWN = 41,
};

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
    // Ended without the file: a network failure, an HTTP error status, or a file that cannot be
    // written where it should go.
    virtual bool IsInterrupted() = 0;
    // Of a cancelled or interrupted download; NONE otherwise.
    virtual cef_download_interrupt_reason_t GetInterruptReason() { return CEF_DOWNLOAD_INTERRUPT_REASON_NONE; }
    // The same in words, with what the engine or the system said.
    virtual CefString GetInterruptText() { return ""; }
};

class CefBeforeDownloadCallback : public virtual CefBaseRefCounted {
public:
    // downloadPath: the file to write, or the path the save dialog proposes with showDialog; a
    // cancelled dialog cancels the download. Without Continue the download is cancelled. The file
    // is written aside under a hidden name of its own and takes its place only once complete: an
    // existing file is replaced then, never before, and a failed download leaves nothing. A path
    // that another download in flight will write gets a name of its own ("name (1).ext"), as does
    // one that a file took only after it was chosen (another process's download).
    virtual void Continue(const CefString& downloadPath, bool showDialog) = 0;
};

class CefDownloadItemCallback : public virtual CefBaseRefCounted {
public:
    virtual void Cancel() = 0;  // of a download in flight; nothing once it has ended
};

#pragma once
// Tasks on the process's main thread: the UI thread in the browser process, the render thread in
// a render process. Tasks posted from one thread run in the order in which they were posted.
#include <functional>

#include "platform/cef/CefBase.h"

class CefTask : public virtual CefBaseRefCounted {
public:
    virtual void Execute() = 0;
};

// True when the caller runs on that thread (the main thread of the process that has it).
bool CefCurrentlyOn(CefThreadId thread);
// Queues the task for that thread; false when the process has no such thread.
bool CefPostTask(CefThreadId thread, CefRefPtr<CefTask> task);
bool CefPostTask(CefThreadId thread, std::function<void()> closure);

// Layer set-up: the calling thread becomes the main thread of the given kind.
void CefSetMainThread(CefThreadId thread);
// Runs every queued task now (tests without a main loop, and the loop's own drain).
void CefRunPendingTasks();

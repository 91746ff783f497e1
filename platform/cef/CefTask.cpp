/*
 * Hands tasks from whichever thread posts them to the one thread that called CefSetMainThread.
 * Posts go into a single locked queue and schedule one GLib idle callback, which empties it
 * through CefRunPendingTasks. Until a main thread is recorded, or for a kind other than the
 * recorded one, a post is refused and nothing is queued.
 */
#include "platform/cef/CefTask.h"

#include <glib.h>

#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace {

class ClosureTask : public CefTask {
public:
    explicit ClosureTask(std::function<void()> closure) : closure_(std::move(closure)) {}
    void Execute() override {
        if (closure_) closure_();
    }

private:
    std::function<void()> closure_;
    IMPLEMENT_REFCOUNTING(ClosureTask);
};

struct Queue {
    std::mutex lock;
    std::optional<std::thread::id> mainThread;
    CefThreadId kind = TID_UI;
    std::deque<CefRefPtr<CefTask>> tasks;
    bool drainScheduled = false;
};

Queue& queue() {
    static Queue* instance = new Queue;  // tasks may be posted while the process ends
    return *instance;
}

gboolean drain(gpointer) {
    {
        std::lock_guard guard(queue().lock);
        // Lowered before the tasks run. If it were lowered afterwards, a post arriving just after
        // the queue was found empty would schedule no drain and stay queued.
        queue().drainScheduled = false;
    }
    CefRunPendingTasks();
    return G_SOURCE_REMOVE;
}

}  // namespace

void CefSetMainThread(CefThreadId thread) {
    std::lock_guard guard(queue().lock);
    queue().mainThread = std::this_thread::get_id();
    queue().kind = thread;
}

bool CefCurrentlyOn(CefThreadId thread) {
    std::lock_guard guard(queue().lock);
    return queue().mainThread && queue().kind == thread && *queue().mainThread == std::this_thread::get_id();
}

bool CefPostTask(CefThreadId thread, CefRefPtr<CefTask> task) {
    if (!task) return false;
    std::lock_guard guard(queue().lock);
    if (!queue().mainThread || queue().kind != thread) return false;
    queue().tasks.push_back(std::move(task));
    if (!queue().drainScheduled) {
        queue().drainScheduled = true;
        // The source attaches to GLib's default main context, so that context has to be iterated
        // on the recorded main thread.
        g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
    }
    return true;
}

bool CefPostTask(CefThreadId thread, std::function<void()> closure) {
    return CefPostTask(thread, CefRefPtr<CefTask>(new ClosureTask(std::move(closure))));
}

void CefRunPendingTasks() {
    for (;;) {
        CefRefPtr<CefTask> task;
        {
            // The lock covers only the removal. The mutex is not recursive, so a task that posts
            // another from Execute would otherwise deadlock.
            std::lock_guard guard(queue().lock);
            if (queue().tasks.empty()) return;
            task = std::move(queue().tasks.front());
            queue().tasks.pop_front();
        }
        task->Execute();
    }
}

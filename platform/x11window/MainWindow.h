#pragma once
// Top-level windows of a process on the X display ($DISPLAY), found and shown or hidden the way
// the Windows shell would: the first window in stacking order, from the top, that the process
// owns (_NET_WM_PID), that is drawn (class InputOutput, not override-redirect) and has no owner
// (no WM_TRANSIENT_FOR). Children of the root window are looked at, and one level below them
// (window-manager frames). Withdrawn windows stay children of the root, so a hidden window is
// found again. Each object holds its own display connection; X errors (a window that goes away
// meanwhile) are not fatal.
#include <optional>
#include <sys/types.h>

struct _XDisplay;  // Xlib's Display

namespace vorm::platform {

// The parent of process pid, from /proc/<pid>/stat; 0 when unknown.
pid_t parentProcess(pid_t pid);

class MainWindow {
public:
    using WindowId = unsigned long;

    // Opens $DISPLAY; connected() tells whether that worked (not without X, e.g. Wayland alone).
    MainWindow();
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    bool connected() const { return display_ != nullptr; }
    // The process's main window; nullopt when there is none or no display.
    std::optional<WindowId> find(pid_t owner);
    // Withdraws the window (unmapped, as hidden) or maps and raises it; waits until the server
    // has done it.
    void hide(WindowId window);
    void show(WindowId window);

private:
    bool candidate(WindowId window, pid_t owner);

    ::_XDisplay* display_ = nullptr;
};

}  // namespace vorm::platform

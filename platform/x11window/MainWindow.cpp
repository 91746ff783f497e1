/*
 * Searches the X window tree for a process's main window, and withdraws or maps windows by id.
 * find() lists the root's children from the top of the stack, tests each with candidate(), then
 * tests that window's own children before going one window down. All of this runs over the
 * connection opened in the constructor; hide() and show() use it unchecked, so they need a
 * connected object.
 */
#include "platform/x11window/MainWindow.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace vorm::platform {

namespace {

// A window that vanished between two calls is not a reason to end the process.
int ignoreError(Display*, XErrorEvent*) { return 0; }

std::vector<Window> childrenTopFirst(Display* display, Window parent) {
    Window root = 0, parentOut = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> result;
    if (XQueryTree(display, parent, &root, &parentOut, &children, &count) && children) {
        for (unsigned int i = count; i-- > 0;) result.push_back(children[i]);  // top of the stack first
    }
    if (children) XFree(children);
    return result;
}

std::optional<unsigned long> windowPid(Display* display, Window window) {
    // True means the lookup creates no atom: None tells that the server does not know the name, so
    // no window can carry the property.
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
    if (pidAtom == None) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<unsigned long> pid;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
            Success &&
        data && type == XA_CARDINAL && format == 32 && items == 1) {
        // Xlib returns format 32 items as an array of long, 8 bytes each on 64-bit Linux, so the
        // value is read as unsigned long and not as a 32-bit type.
        pid = *reinterpret_cast<unsigned long*>(data);
    }
    if (data) XFree(data);
    return pid;
}

}  // namespace

pid_t parentProcess(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');  // the command name may hold blanks and parentheses
    if (close == std::string::npos) return 0;
    // For "42 (a) b) S 7 ..." the cut after the last parenthesis leaves " S 7 ...", so state is
    // "S" and parent is 7.
    std::istringstream fields(text.substr(close + 1));
    std::string state;
    long parent = 0;
    if (!(fields >> state >> parent) || parent < 0) return 0;
    return static_cast<pid_t>(parent);
}

MainWindow::MainWindow() {
    static std::once_flag handler;
    // The error handler is shared by the whole process, so one installation serves every object;
    // it is in place before the connection is opened.
    std::call_once(handler, [] { XSetErrorHandler(ignoreError); });
    display_ = XOpenDisplay(nullptr);
}

MainWindow::~MainWindow() {
    if (display_) XCloseDisplay(display_);
}

bool MainWindow::candidate(WindowId window, pid_t owner) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, window, &attributes)) return false;
    if (attributes.c_class != InputOutput || attributes.override_redirect) return false;
    const std::optional<unsigned long> pid = windowPid(display_, window);
    if (!pid || *pid != static_cast<unsigned long>(owner)) return false;
    Window transientFor = 0;
    return !XGetTransientForHint(display_, window, &transientFor);
}

std::optional<MainWindow::WindowId> MainWindow::find(pid_t owner) {
    if (!display_ || owner <= 0) return std::nullopt;
    for (const Window top : childrenTopFirst(display_, DefaultRootWindow(display_))) {
        if (candidate(top, owner)) return top;
        for (const Window inner : childrenTopFirst(display_, top)) {
            if (candidate(inner, owner)) return inner;
        }
    }
    return std::nullopt;
}

void MainWindow::hide(WindowId window) {
    XWithdrawWindow(display_, window, DefaultScreen(display_));
    // Xlib only queues requests; XSync sends them and waits until the server has processed them.
    XSync(display_, False);
}

void MainWindow::show(WindowId window) {
    XMapRaised(display_, window);
    XSync(display_, False);
}

}  // namespace vorm::platform

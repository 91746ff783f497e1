/*
 * Looks at and drives an X display from outside the program under test: it reads windows and their
 * properties, sends fake pointer and key input through XTEST, and captures the screen as RGB bytes
 * and PNG. All requests of a probe go over the one connection that its constructor opens and its
 * destructor closes. The title lookups and waits are built on windows(), which reads the root's
 * children afresh at each call, and the waits poll instead of listening for X events. Captures run
 * from grab() through png() to a file.
 */
#include "testsupport/XProbe.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace vormtest {

namespace {

// Reads a property as an array of longs (format 32) or bytes (format 8).
std::vector<unsigned char> property(Display* display, Window id, const char* name, Atom type, int& format,
                                    unsigned long& count) {
    Atom actualType = None;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    count = 0;
    format = 0;
    const Atom atom = XInternAtom(display, name, False);
    // The length is in units of 4 bytes, so up to 64 MiB come back in one call and the rest in
    // after needs no second read. A missing property leaves data null; one of another type gives a
    // count of 0.
    if (XGetWindowProperty(display, id, atom, 0, 1 << 24, False, type, &actualType, &format, &count, &after, &data) !=
            Success ||
        !data) {
        count = 0;
        return {};
    }
    // Xlib hands over format 32 items as C longs, whatever their size: where a long has 8 bytes, 2
    // items take 16 bytes. The count returned stays in items, so callers must not use it as a byte
    // length.
    const size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
    std::vector<unsigned char> bytes(data, data + count * unit);
    XFree(data);
    return bytes;
}

}  // namespace

bool WindowInfo::hasState(const std::string& atom) const {
    return std::find(states.begin(), states.end(), atom) != states.end();
}

namespace {
// Windows come and go while they are read: such errors only make the reading fail.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }
}  // namespace

XProbe::XProbe() {
    // The handler holds for the whole process and outlives this probe. Xlib's default one would
    // end the program on the first request for a window that has just gone.
    XSetErrorHandler(ignoreErrors);
    // The server resets when its last client leaves (one test's end): it answers again shortly.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(display_ = XOpenDisplay(nullptr)) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!display_) throw std::runtime_error("no X display");
}

XProbe::~XProbe() { XCloseDisplay(display_); }

// A window that has gone comes back with only its id filled in. The position is relative to the
// parent, which means screen coordinates for the root's children that windows() passes.
WindowInfo XProbe::read(Window id) {
    WindowInfo info;
    info.id = id;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, id, &attributes)) return info;
    info.x = attributes.x;
    info.y = attributes.y;
    info.width = attributes.width;
    info.height = attributes.height;
    // IsViewable also asks that every ancestor is mapped, not just this window.
    info.mapped = attributes.map_state == IsViewable;
    int format = 0;
    unsigned long count = 0;
    auto name = property(display_, id, "_NET_WM_NAME", XInternAtom(display_, "UTF8_STRING", False), format, count);
    info.title.assign(name.begin(), name.end());
    auto states = property(display_, id, "_NET_WM_STATE", XA_ATOM, format, count);
    for (unsigned long i = 0; i < count; ++i) {
        char* atomName = XGetAtomName(display_, reinterpret_cast<const long*>(states.data())[i]);
        if (atomName) {
            info.states.emplace_back(atomName);
            XFree(atomName);
        }
    }
    auto motif = property(display_, id, "_MOTIF_WM_HINTS", AnyPropertyType, format, count);
    // The third long holds the decorations, and bit 2 of the first says whether it counts. Hints
    // of {2, 0, 0} thus give motifDecorations 0: a window that asks for no frame.
    if (count >= 3) {
        const long* hints = reinterpret_cast<const long*>(motif.data());
        if (hints[0] & 2) {  // decorations given
            info.hasMotifHints = true;
            info.motifDecorations = static_cast<unsigned long>(hints[2]);
        }
    }
    XSizeHints hints;
    long supplied = 0;
    if (XGetWMNormalHints(display_, id, &hints, &supplied)) {
        // A window cannot be resized when both limits are given and agree, such as a minimum and a
        // maximum of 400 x 300.
        info.fixedSize = (hints.flags & PMinSize) && (hints.flags & PMaxSize) && hints.min_width == hints.max_width &&
                         hints.min_height == hints.max_height;
    }
    auto icon = property(display_, id, "_NET_WM_ICON", XA_CARDINAL, format, count);
    const long* values = reinterpret_cast<const long*>(icon.data());
    // Icons follow one another as width, height and width * height pixels. With one of 16 x 16 and
    // one of 32 x 32, i goes from 0 to 258 to 1284, the count, and the loop ends with sizes 16 and
    // 32.
    for (unsigned long i = 0; i + 1 < count;) {
        const long width = values[i], height = values[i + 1];
        // A size of zero or less would make the step below meaningless or lead it backwards.
        if (width <= 0 || height <= 0) break;
        info.iconSizes.push_back(static_cast<int>(width));
        i += 2 + static_cast<unsigned long>(width * height);
    }
    return info;
}

// Gives the viewable windows with a title, in the stacking order of XQueryTree: the lowest first.
// One that goes between the query and its reading has no title and is left out.
std::vector<WindowInfo> XProbe::windows() {
    std::vector<WindowInfo> result;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    XSync(display_, False);
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return result;
    for (unsigned int i = 0; i < count; ++i) {
        WindowInfo info = read(children[i]);
        if (info.mapped && !info.title.empty()) result.push_back(info);
    }
    if (children) XFree(children);
    return result;
}

// The title must match exactly, and of several equal ones the lowest in the stack is returned. The
// windows are read before the time is checked, so even a zero deadline gets one look.
std::optional<WindowInfo> XProbe::waitForWindow(const std::string& title, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        for (const auto& info : windows())
            if (info.title == title) return info;
        if (std::chrono::steady_clock::now() > end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Searches windows(), so a window that exists but is hidden or has no title gives nullopt too.
std::optional<WindowInfo> XProbe::window(Window id) {
    for (const auto& info : windows())
        if (info.id == id) return info;
    return std::nullopt;
}

// Asks as a window manager's close button does: the client decides what to do, and may keep the
// window open. The call returns without waiting for that.
void XProbe::requestClose(Window id) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = id;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server sends the event to the client that created the window.
    XSendEvent(display_, id, False, NoEventMask, &event);
    XFlush(display_);
}

void XProbe::pressKey(Window id, const std::string& key) {
    // Under X's PointerRoot focus, keys go to the window beneath the pointer, so it is first moved
    // to the middle: x 100 and width 400 give 300. The XSync has the server handle the move before
    // the key. If the window is not listed, the pointer stays and the key goes wherever the focus
    // is.
    if (auto info = window(id)) {
        XTestFakeMotionEvent(display_, DefaultScreen(display_), info->x + info->width / 2, info->y + info->height / 2,
                             CurrentTime);
        XSync(display_, False);
    }
    // A keycode names a physical key and no modifier is pressed, so "A" presses the same key as
    // "a", without Shift.
    const KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(key.c_str()));
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XFlush(display_);
}

// Leaves the pointer alone, unlike pressKey(), so the key goes to whatever has the focus or a
// keyboard grab.
void XProbe::typeKey(const std::string& key) {
    const KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(key.c_str()));
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XFlush(display_);
}

// Takes screen coordinates. The move is synchronised first, so that press and release happen at
// the new place.
void XProbe::click(int x, int y, unsigned int button) {
    XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
    XSync(display_, False);
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    XFlush(display_);
}

void XProbe::move(Window id, int x, int y) {
    XMoveWindow(display_, id, x, y);
    // Waits until the server has handled the request; a window manager that intercepts moves may
    // still carry it out later.
    XSync(display_, False);
}

int XProbe::popupCount() {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    int popups = 0;
    XSync(display_, False);
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return 0;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        // Menus, tooltips and drop-down lists bypass the window manager with override_redirect.
        // The size test leaves out windows only one pixel wide or high.
        if (XGetWindowAttributes(display_, children[i], &attributes) && attributes.map_state == IsViewable &&
            attributes.override_redirect && attributes.width > 1 && attributes.height > 1)
            ++popups;
    }
    if (children) XFree(children);
    return popups;
}

// With open false it waits until no popup at all is left, not for a particular one to close.
bool XProbe::waitForPopup(bool open, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while ((popupCount() > 0) != open) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

bool XProbe::waitForColour(int x, int y, unsigned long rgb, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        // A failed read, such as a point off the screen, counts as no match and is tried again
        // until the deadline.
        if (XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap)) {
            const unsigned long pixel = XGetPixel(image, 0, 0);
            XDestroyImage(image);
            // Only the low 24 bits are compared, as 0xRRGGBB; the top byte of a 32-bit pixel may
            // hold anything.
            if ((pixel & 0xffffff) == rgb) return true;
        }
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void XProbe::screenSize(int& width, int& height) {
    // Xlib answers from what it keeps about the connection, without asking the server.
    width = DisplayWidth(display_, DefaultScreen(display_));
    height = DisplayHeight(display_, DefaultScreen(display_));
}

ScreenImage XProbe::grab() {
    ScreenImage shot;
    int width = 0, height = 0;
    screenSize(width, height);
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image) return shot;
    shot.width = width;
    shot.height = height;
    // Three bytes a pixel and no padding between rows: pixel() and png() both count on this
    // layout.
    shot.rgb.resize(static_cast<std::size_t>(width) * height * 3);
    unsigned char* p = shot.rgb.data();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The shifts expect red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7:
            // 0x336699 becomes 0x33, 0x66, 0x99.
            const unsigned long pixel = XGetPixel(image, x, y);
            *p++ = static_cast<unsigned char>((pixel & image->red_mask) >> 16);
            *p++ = static_cast<unsigned char>((pixel & image->green_mask) >> 8);
            *p++ = static_cast<unsigned char>(pixel & image->blue_mask);
        }
    }
    XDestroyImage(image);
    return shot;
}

unsigned long ScreenImage::pixel(int x, int y) const {
    // A point outside the image gives 0, the same as black.
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    // In an image 100 wide, the point (5, 2) starts at byte (2 * 100 + 5) * 3 = 615.
    const unsigned char* p = rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
    return (static_cast<unsigned long>(p[0]) << 16) | (static_cast<unsigned long>(p[1]) << 8) | p[2];
}

bool ScreenImage::png(std::string& bytes, std::string& error) const {
    if (width <= 0 || height <= 0) {
        error = "no image";
        return false;
    }
    // The pixbuf borrows rgb without copying or freeing it, so it must be released before this
    // image changes or goes.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, width, height,
                                                 width * 3, nullptr, nullptr);
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* failure = nullptr;
    const bool encoded = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &failure, nullptr);
    g_object_unref(pixbuf);
    if (!encoded) {
        error = failure ? failure->message : "cannot encode PNG";
        if (failure) g_error_free(failure);
        return false;
    }
    // Reached only on success, so bytes keeps its old content after a failure. The buffer is
    // GLib's and is freed with g_free.
    bytes.assign(buffer, size);
    g_free(buffer);
    return true;
}

bool XProbe::screenshot(const std::string& pngFile) {
    std::string bytes, error;
    if (!grab().png(bytes, error)) return false;
    std::ofstream out(pngFile, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the state is tested, so that an error in writing out the last buffered bytes
    // also gives false.
    out.close();
    return static_cast<bool>(out);
}

// Does nothing when the variable is unset; otherwise a picture that cannot be taken or written
// throws, which fails the test.
void screenshot(XProbe& x, const std::string& name) {
    const char* folder = std::getenv("VORM_SCREENSHOT_DIR");
    if (!folder) return;
    std::filesystem::create_directories(folder);
    if (!x.screenshot(std::string(folder) + "/" + name + ".png")) throw std::runtime_error("no screenshot " + name);
}

}  // namespace vormtest

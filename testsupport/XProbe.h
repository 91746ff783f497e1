#pragma once
// What the X server shows of the client's windows, read from outside the program: geometry,
// caption, window-manager hints and a screenshot; and the user's close request.
#include <X11/Xlib.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vormtest {

struct WindowInfo {
    Window id = 0;
    std::string title;  // _NET_WM_NAME
    int x = 0, y = 0, width = 0, height = 0;
    bool mapped = false;
    std::vector<std::string> states;  // atoms of _NET_WM_STATE
    bool hasMotifHints = false;
    unsigned long motifDecorations = 0;  // valid with hasMotifHints (decorations flag set)
    bool fixedSize = false;              // WM_NORMAL_HINTS minimum equals maximum
    std::vector<int> iconSizes;          // widths of the _NET_WM_ICON images
    bool hasState(const std::string& atom) const;
    bool decorated() const { return !hasMotifHints || motifDecorations != 0; }
};

// The whole screen at one moment: three bytes (red, green, blue) a pixel, row by row.
struct ScreenImage {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    unsigned long pixel(int x, int y) const;  // 0xRRGGBB; 0 outside the image
    // The image as a PNG file's bytes; false (with the reason) when it cannot be encoded.
    bool png(std::string& bytes, std::string& error) const;
};

class XProbe {
public:
    XProbe();  // opens $DISPLAY; throws when it cannot
    ~XProbe();
    XProbe(const XProbe&) = delete;
    XProbe& operator=(const XProbe&) = delete;

    // Mapped top-level windows with a caption (GTK's hidden leader windows are left out).
    std::vector<WindowInfo> windows();
    // Waits for a mapped window whose caption equals title.
    std::optional<WindowInfo> waitForWindow(const std::string& title,
                                            std::chrono::milliseconds deadline = std::chrono::seconds(60));
    std::optional<WindowInfo> window(Window id);
    // The window manager's close request (WM_DELETE_WINDOW), as when the user closes the window.
    void requestClose(Window id);
    // Moves the pointer into the window and presses and releases a key (such as "Return").
    void pressKey(Window id, const std::string& key);
    // Presses and releases a key where the pointer is (menus and dialogs that hold the focus).
    void typeKey(const std::string& key);
    // Moves the pointer to the screen point and presses and releases a mouse button (3: right).
    void click(int x, int y, unsigned int button);
    // Moves a top-level window (no window manager runs under the tests).
    void move(Window id, int x, int y);
    // Mapped override-redirect windows: open menus and other popups.
    int popupCount();
    // Waits until a popup is open (open true) or none is.
    bool waitForPopup(bool open, std::chrono::milliseconds deadline = std::chrono::seconds(60));
    // Waits until the screen pixel at (x, y) has the colour 0xRRGGBB: the page has been painted.
    bool waitForColour(int x, int y, unsigned long rgb, std::chrono::milliseconds deadline = std::chrono::seconds(60));
    // The whole screen as a PNG file.
    bool screenshot(const std::string& pngFile);
    // The whole screen, read in one request; empty when it cannot be read.
    ScreenImage grab();
    void screenSize(int& width, int& height);

private:
    WindowInfo read(Window id);
    Display* display_ = nullptr;
};

// Saves a screenshot into $VORM_SCREENSHOT_DIR (in the build tree), so that a reader can look at
// what a user sees; nothing when the variable is unset. Throws when it cannot be saved.
void screenshot(XProbe& x, const std::string& name);

}  // namespace vormtest

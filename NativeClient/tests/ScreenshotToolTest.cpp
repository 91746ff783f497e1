// vorm-nc-screenshot against a plain X window under Xvfb: it writes a picture only of a view that
// shows the colour of the caption it prints, writes it whole, and says why when it cannot.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/TestEnv.h"

namespace {

namespace fs = std::filesystem;

// A top-level window at the screen's corner with a caption and a background colour. The test holds
// one connection for all its windows: the server resets when its last client leaves.
class PlainWindow {
public:
    PlainWindow(Display* display, const std::string& caption, unsigned long rgb) : display_(display) {
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 200, 100, 0, 0, rgb);
        XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_NAME", False),
                        XInternAtom(display_, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(caption.data()), static_cast<int>(caption.size()));
        XMapWindow(display_, window_);
        XSync(display_, False);
    }
    ~PlainWindow() {
        XDestroyWindow(display_, window_);
        XSync(display_, False);
    }
    PlainWindow(const PlainWindow&) = delete;
    PlainWindow& operator=(const PlainWindow&) = delete;

private:
    Display* display_;
    Window window_ = 0;
};

// The colour of a PNG file's pixel, 0xRRGGBB; -1 when the file cannot be read as a picture.
long pixelOf(const fs::path& png, int x, int y) {
    GdkPixbuf* picture = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
    if (!picture) return -1;
    const guchar* p = gdk_pixbuf_get_pixels(picture) + y * gdk_pixbuf_get_rowstride(picture) +
                      x * gdk_pixbuf_get_n_channels(picture);
    const long rgb = (long{p[0]} << 16) | (long{p[1]} << 8) | p[2];
    g_object_unref(picture);
    return rgb;
}

TEST(ScreenshotTool, WritesOnlyAViewThatShowsTheCaptionsColourAndSaysWhyItCannot) {
    const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    ASSERT_TRUE(display);
    vormtest::TempDir temp;
    vormtest::writeFile(temp / "not-a-folder", "");
    const struct {
        const char* name;
        unsigned long shown;  // the window's colour
        std::string file;     // where the picture goes
        int exitCode;
        std::string said;  // what standard error holds
    } cases[] = {
        {"the caption's colour", 0x2f9e5a, (temp / "shot.png").string(), 0, ""},
        {"the colour of the page before its result", 0x1f3f8f, (temp / "early.png").string(), 1,
         "vorm-nc-screenshot: no such window in time\n"},
        {"a folder that is a file", 0x2f9e5a, (temp / "not-a-folder/shot.png").string(), 2,
         "vorm-nc-screenshot: cannot write " + (temp / "not-a-folder/shot.png").string() + ": Not a directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PlainWindow window(display.get(), "Demo: done", c.shown);
        int exitCode = -1;
        const std::string printed = vormtest::commandOutput(
            std::string("'") + VORM_NC_SCREENSHOT + "' '" + c.file + "' 3 10,10 2f9e5a='Demo: done' b3261e='Demo: failed' 2>'" +
                (temp / "said.txt").string() + "'",
            exitCode);
        EXPECT_EQ(exitCode, c.exitCode);
        EXPECT_EQ(vormtest::readFile(temp / "said.txt"), c.said);
        EXPECT_EQ(printed, c.exitCode == 1 ? "" : "Demo: done\n");
        if (c.exitCode == 0) {
            EXPECT_EQ(pixelOf(c.file, 10, 10), 0x2f9e5a);
        } else {
            EXPECT_FALSE(fs::exists(c.file));
        }
        // Nothing else beside the picture: no temporary file is left.
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(temp.path())) files.push_back(entry.path().filename().string());
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, (c.exitCode == 0 ? std::vector<std::string>{"not-a-folder", "said.txt", "shot.png"}
                                          : std::vector<std::string>{"not-a-folder", "said.txt"}));
        fs::remove(temp / "shot.png");
    }
}

}  // namespace

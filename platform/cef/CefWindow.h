#pragma once
// The top-level window of a browser, as the client changes it: caption, frame, position, size,
// stacking and icon. GetWindowHandle gives it; tests use fakes.
#include <cstdint>
#include <string>
#include <vector>

class CefWindow {
public:
    virtual ~CefWindow() = default;
    virtual std::string GetTitle() const = 0;
    virtual void SetTitle(const std::string& title) = 0;
    // Title bar and border.
    virtual bool IsDecorated() const = 0;
    virtual void SetDecorated(bool decorated) = 0;
    // Sizing border.
    virtual bool IsResizable() const = 0;
    virtual void SetResizable(bool resizable) = 0;
    // The title bar alone: without it a decorated window keeps its sizing border (when resizable).
    virtual bool HasTitleBar() const = 0;
    virtual void SetTitleBar(bool titleBar) = 0;
    virtual bool IsKeepAbove() const = 0;
    virtual void SetKeepAbove(bool above) = 0;
    virtual bool IsFullscreen() const = 0;
    virtual void SetFullscreen(bool fullscreen) = 0;
    virtual bool IsMaximized() const = 0;
    virtual void Maximize() = 0;
    virtual void Move(int x, int y) = 0;
    virtual void Resize(int width, int height) = 0;
    virtual void GetPosition(int& x, int& y) const = 0;
    virtual void GetSize(int& width, int& height) const = 0;
    // Raises the window to the top of the stacking order.
    virtual void Raise() = 0;
    // Size of the primary screen in pixels.
    virtual void GetScreenSize(int& width, int& height) const = 0;

    // One icon image: width x height pixels, RGBA, rows without padding.
    struct IconImage {
        int width = 0;
        int height = 0;
        std::vector<uint8_t> rgba;
    };
    virtual void SetIcon(const std::vector<IconImage>& images) = 0;
};

using CefWindowHandle = CefWindow*;

#pragma once
// The window interface over a GTK top-level window.
#include <gtk/gtk.h>

#include "platform/cef/CefWindow.h"

class GtkCefWindow : public CefWindow {
public:
    GtkCefWindow();
    ~GtkCefWindow() override;
    GtkCefWindow(const GtkCefWindow&) = delete;
    GtkCefWindow& operator=(const GtkCefWindow&) = delete;

    GtkWindow* widget() const { return window_; }
    void Show();
    // Destroys the GTK window; the object stays usable and answers from its last state.
    void Destroy();

    std::string GetTitle() const override;
    void SetTitle(const std::string& title) override;
    bool IsDecorated() const override;
    void SetDecorated(bool decorated) override;
    bool IsResizable() const override;
    void SetResizable(bool resizable) override;
    bool HasTitleBar() const override { return titleBar_; }
    void SetTitleBar(bool titleBar) override;
    bool IsKeepAbove() const override { return keepAbove_; }
    void SetKeepAbove(bool above) override;
    bool IsFullscreen() const override { return fullscreen_; }
    void SetFullscreen(bool fullscreen) override;
    bool IsMaximized() const override { return maximized_; }
    void Maximize() override;
    void Move(int x, int y) override;
    void Resize(int width, int height) override;
    void GetPosition(int& x, int& y) const override;
    void GetSize(int& width, int& height) const override;
    void Raise() override;
    void GetScreenSize(int& width, int& height) const override;
    void SetIcon(const std::vector<IconImage>& images) override;

private:
    void applySize();
    // The window manager's decorations without title bar, once the window exists on the display.
    void applyTitleBar();

    GtkWindow* window_ = nullptr;
    std::string title_;
    bool decorated_ = true;
    bool resizable_ = true;
    bool titleBar_ = true;
    bool keepAbove_ = false;
    bool fullscreen_ = false;
    bool maximized_ = false;
    int x_ = 0, y_ = 0;
    int width_ = 0, height_ = 0;
};

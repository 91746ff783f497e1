/*
 * Keeps a GTK top-level window and a copy of the state requested for it, such as title, flags,
 * position and size. Setters store the value first and then pass it to GTK while window_ is set,
 * so the stored value survives Destroy. Size changes go through applySize, and reduced decorations
 * through applyTitleBar, which takes effect only once the window is realized. The position and
 * size getters ask GTK for a realized window and otherwise answer from the stored values.
 */
#include "platform/cef/webkit/GtkCefWindow.h"

#include <algorithm>
#include <utility>

GtkCefWindow::GtkCefWindow() {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    // GTK owns the reference a new top-level starts with; this adds our own, which keeps window_
    // valid until Destroy drops it.
    g_object_ref_sink(window_);
    // The GdkWindow that carries the decorations exists only from realization on, so settings made
    // earlier are applied then.
    g_signal_connect_swapped(window_, "realize", G_CALLBACK(+[](GtkCefWindow* self) { self->applyTitleBar(); }), this);
    int width = 0, height = 0;
    GetScreenSize(width, height);
    // A 1920x1080 screen gives 1024x768, an 800x600 one gives 800x600.
    width_ = std::min(1024, width);
    height_ = std::min(768, height);
    applySize();
}

GtkCefWindow::~GtkCefWindow() { Destroy(); }

void GtkCefWindow::Show() {
    if (window_) gtk_widget_show_all(GTK_WIDGET(window_));
}

void GtkCefWindow::Destroy() {
    if (!window_) return;
    // Cleared before the destruction, so handlers that run during it find no window and a second
    // call, as from the destructor, returns at once.
    GtkWindow* window = std::exchange(window_, nullptr);
    gtk_widget_destroy(GTK_WIDGET(window));
    g_object_unref(window);
}

std::string GtkCefWindow::GetTitle() const { return title_; }

void GtkCefWindow::SetTitle(const std::string& title) {
    title_ = title;
    if (window_) gtk_window_set_title(window_, title.c_str());
}

bool GtkCefWindow::IsDecorated() const { return decorated_; }

void GtkCefWindow::SetDecorated(bool decorated) {
    decorated_ = decorated;
    if (window_) gtk_window_set_decorated(window_, decorated);
    // Must follow gtk_window_set_decorated, which sets the decorations anew and would undo the
    // reduced set.
    applyTitleBar();
}

void GtkCefWindow::SetTitleBar(bool titleBar) {
    titleBar_ = titleBar;
    applyTitleBar();
}

void GtkCefWindow::applyTitleBar() {
    GdkWindow* gdk = window_ ? gtk_widget_get_window(GTK_WIDGET(window_)) : nullptr;
    if (!gdk || !decorated_ || titleBar_) return;  // GTK's own decorations stand
    // A border to size the window by, when it may be sized; otherwise nothing is left.
    gdk_window_set_decorations(gdk, resizable_ ? static_cast<GdkWMDecoration>(GDK_DECOR_BORDER | GDK_DECOR_RESIZEH)
                                               : static_cast<GdkWMDecoration>(0));
}

bool GtkCefWindow::IsResizable() const { return resizable_; }

void GtkCefWindow::SetResizable(bool resizable) {
    resizable_ = resizable;
    if (!window_) return;
    gtk_window_set_resizable(window_, resizable);
    // The size request depends on resizable_, and so does the border chosen in applyTitleBar, so
    // both are redone after the flag changes.
    applySize();
    applyTitleBar();
}

void GtkCefWindow::SetKeepAbove(bool above) {
    keepAbove_ = above;
    if (window_) gtk_window_set_keep_above(window_, above);
}

void GtkCefWindow::SetFullscreen(bool fullscreen) {
    fullscreen_ = fullscreen;
    if (!window_) return;
    if (fullscreen)
        gtk_window_fullscreen(window_);
    else
        gtk_window_unfullscreen(window_);
}

void GtkCefWindow::Maximize() {
    maximized_ = true;
    if (window_) gtk_window_maximize(window_);
}

void GtkCefWindow::Move(int x, int y) {
    x_ = x;
    y_ = y;
    if (window_) gtk_window_move(window_, x, y);
}

void GtkCefWindow::Resize(int width, int height) {
    // GTK accepts only positive sizes, so 0 or a negative width becomes 1.
    width_ = std::max(1, width);
    height_ = std::max(1, height);
    applySize();
}

// A window without sizing border takes the size it requests, so the request carries the size.
void GtkCefWindow::applySize() {
    if (!window_) return;
    if (resizable_) {
        // Clears a request left from the fixed-size state; it would otherwise remain the minimum
        // and keep the user from shrinking the window.
        gtk_widget_set_size_request(GTK_WIDGET(window_), -1, -1);
        gtk_window_set_default_size(window_, width_, height_);
    } else {
        gtk_widget_set_size_request(GTK_WIDGET(window_), width_, height_);
    }
    gtk_window_resize(window_, width_, height_);
}

void GtkCefWindow::GetPosition(int& x, int& y) const {
    x = x_;
    y = y_;
    // Until realization, and after Destroy, the caller gets the values last requested through
    // Move.
    if (window_ && gtk_widget_get_realized(GTK_WIDGET(window_))) gtk_window_get_position(window_, &x, &y);
}

void GtkCefWindow::GetSize(int& width, int& height) const {
    width = width_;
    height = height_;
    if (window_ && gtk_widget_get_realized(GTK_WIDGET(window_))) gtk_window_get_size(window_, &width, &height);
}

void GtkCefWindow::Raise() {
    if (!window_) return;
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_))) gdk_window_raise(gdk);
}

void GtkCefWindow::GetScreenSize(int& width, int& height) const {
    width = 1024;
    height = 768;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // A display may name no primary monitor; the first one then stands in, and without any the
    // 1024x768 set above remains.
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return;
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    width = area.width;
    height = area.height;
}

void GtkCefWindow::SetIcon(const std::vector<IconImage>& images) {
    if (!window_) return;
    GList* list = nullptr;
    for (const auto& image : images) {
        // Skips images whose buffer doesn't match four bytes per pixel: 16x16 needs exactly 1024.
        // The cast comes first so the product is computed in size_t rather than int.
        if (image.width <= 0 || image.height <= 0 ||
            image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4)
            continue;
        // Copies the pixels, so the pixbuf doesn't depend on the caller's images.
        GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
        GdkPixbuf* pixbuf =
            gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height, image.width * 4);
        g_bytes_unref(bytes);
        list = g_list_append(list, pixbuf);
    }
    gtk_window_set_icon_list(window_, list);
    // The window holds its own references to the icons, so the list and ours are released.
    g_list_free_full(list, g_object_unref);
}

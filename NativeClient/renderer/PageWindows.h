#pragma once
// The page objects of each window (browser) of a render process, and the counted script contexts
// that keep them connected to that window. Used on the render thread only.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "NativeClient/renderer/JSExtension.h"

class PageWindows {
public:
    struct Window {
        std::vector<std::shared_ptr<JSExtension>> objects;
        // Only those whose creation counted, so that a release of any other (devtools, a refused
        // origin) never disconnects the objects of a live page.
        std::vector<CefRefPtr<CefV8Context>> contexts;
    };

    // The window of the browser id, or none.
    Window* Find(int browser);
    Window& Add(int browser, std::vector<std::shared_ptr<JSExtension>> objects);
    void Remove(int browser);
    // The first object named name of the window of browser, or none.
    std::shared_ptr<JSExtension> Object(int browser, const std::string& name);
    // Counted contexts of every window.
    int ContextCount() const;

private:
    std::map<int, Window> windows_;
};

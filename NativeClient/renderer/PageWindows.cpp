/*
 * Keeps each window's objects and counted contexts in a map keyed by browser id; looking up an
 * unknown id gives null and adds no entry.
 */
#include "NativeClient/renderer/PageWindows.h"

PageWindows::Window* PageWindows::Find(int browser) {
    const auto it = windows_.find(browser);
    return it == windows_.end() ? nullptr : &it->second;
}

PageWindows::Window& PageWindows::Add(int browser, std::vector<std::shared_ptr<JSExtension>> objects) {
    // Makes the entry if there is none; for a known id the objects are replaced but its contexts
    // stay. References into the map stay valid until that id is removed.
    Window& window = windows_[browser];
    window.objects = std::move(objects);
    return window;
}

void PageWindows::Remove(int browser) { windows_.erase(browser); }

std::shared_ptr<JSExtension> PageWindows::Object(int browser, const std::string& name) {
    const Window* window = Find(browser);
    if (!window) return nullptr;
    for (const auto& object : window->objects)
        if (object->Name() == name) return object;
    return nullptr;
}

int PageWindows::ContextCount() const {
    size_t count = 0;
    for (const auto& [id, window] : windows_) count += window.contexts.size();
    return static_cast<int>(count);
}

#pragma once
// The context menu as the client sees it before it opens: a model of items (command id, label;
// "&" stands before the accelerator letter) and the place of the click. The layer fills the model
// with the engine's own items; an emptied model opens no menu.
#include <mutex>
#include <vector>

#include "platform/cef/CefBase.h"

// Command ids from here on belong to the client.
constexpr int MENU_ID_USER_FIRST = 26500;
constexpr int MENU_ID_USER_LAST = 28500;

class CefMenuModel : public virtual CefBaseRefCounted {
public:
    struct Item {
        int commandId = 0;
        CefString label;
    };
    static CefRefPtr<CefMenuModel> Create() { return new CefMenuModel; }

    bool Clear() {
        std::lock_guard guard(lock_);
        items_.clear();
        return true;
    }
    bool AddItem(int commandId, const CefString& label) {
        std::lock_guard guard(lock_);
        items_.push_back({commandId, label});
        return true;
    }
    size_t GetCount() const {
        std::lock_guard guard(lock_);
        return items_.size();
    }
    std::vector<Item> Items() const {
        std::lock_guard guard(lock_);
        return items_;
    }

private:
    CefMenuModel() = default;
    mutable std::mutex lock_;
    std::vector<Item> items_;
    IMPLEMENT_REFCOUNTING(CefMenuModel);
};

// Where the user clicked, in view coordinates.
class CefContextMenuParams : public virtual CefBaseRefCounted {
public:
    static CefRefPtr<CefContextMenuParams> Create(int x, int y) { return new CefContextMenuParams(x, y); }
    int GetXCoord() const { return x_; }
    int GetYCoord() const { return y_; }

private:
    CefContextMenuParams(int x, int y) : x_(x), y_(y) {}
    const int x_, y_;
    IMPLEMENT_REFCOUNTING(CefContextMenuParams);
};

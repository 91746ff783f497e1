#pragma once
// Owners of GLib references. GObjectPtr<T> holds one strong reference of a GObject and drops it
// when it goes; GWeakPtr<T> holds a weak reference that reads as empty once the object is gone;
// GCharPtr owns a string that GLib allocated (g_free).
#include <glib-object.h>

#include <memory>
#include <utility>

template <typename T>
class GObjectPtr {
public:
    GObjectPtr() = default;
    // Takes over a reference the caller owns (a result marked "transfer full").
    static GObjectPtr adopt(T* owned) {
        GObjectPtr result;
        result.object_ = owned;
        return result;
    }
    // Adds a reference of its own to an object the caller only borrows.
    static GObjectPtr retain(T* borrowed) {
        return adopt(borrowed ? static_cast<T*>(g_object_ref(borrowed)) : nullptr);
    }

    GObjectPtr(const GObjectPtr& other) : GObjectPtr(retain(other.object_)) {}
    GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~GObjectPtr() {
        if (object_) g_object_unref(object_);
    }

    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_ = nullptr;
};

template <typename T>
class GWeakPtr {
public:
    explicit GWeakPtr(T* object = nullptr) : ref_(new GWeakRef) { g_weak_ref_init(ref_.get(), object); }
    GWeakPtr(const GWeakPtr& other) : GWeakPtr(other.lock().get()) {}
    GWeakPtr& operator=(const GWeakPtr& other) {
        g_weak_ref_set(ref_.get(), other.lock().get());
        return *this;
    }
    ~GWeakPtr() { g_weak_ref_clear(ref_.get()); }

    // A strong reference while the object lives; empty once it is gone.
    GObjectPtr<T> lock() const { return GObjectPtr<T>::adopt(static_cast<T*>(g_weak_ref_get(ref_.get()))); }

private:
    std::unique_ptr<GWeakRef> ref_;  // GLib keeps its address: it never moves
};

struct GFreeDeleter {
    void operator()(gchar* text) const { g_free(text); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

/*
 * Gives the browser layer its common ground: a UTF-8 string type, reference counting inside the
 * objects, and numeric constants. A count starts at zero; CefRefPtr adds a reference when it takes
 * a pointer and releases it when it lets go, and the object deletes itself with the last release.
 * IMPLEMENT_REFCOUNTING ties the abstract counting interface to a counter member of the class that
 * uses it.
 */
#pragma once
// Reference counting, strings and constants of the browser layer.
#include <atomic>
#include <climits>
#include <cstdint>
#include <string>
#include <utility>

// Texts are UTF-8 throughout the layer.
class CefString : public std::string {
public:
    using std::string::string;
    CefString() = default;
    // Inheriting constructors leaves out the base's copy and move constructors, so both
    // conversions from std::string are written out. They are implicit, so a std::string can be
    // passed where a CefString is expected.
    CefString(const std::string& text) : std::string(text) {}
    CefString(std::string&& text) : std::string(std::move(text)) {}
    std::string ToString() const { return *this; }
};

// Classes inherit this virtually, so an object that implements several handler interfaces still
// has one base and one count.
class CefBaseRefCounted {
public:
    virtual void AddRef() const = 0;
    virtual bool Release() const = 0;  // true when the object was deleted
    virtual bool HasOneRef() const = 0;
    virtual bool HasAtLeastOneRef() const = 0;

protected:
    // Protected, so that code holding a pointer to this base cannot delete the object and has to
    // go through Release.
    virtual ~CefBaseRefCounted() = default;
};

class CefRefCount {
public:
    // Relaxed order is enough for an increment. The decrement in Release uses acquire-release
    // order, so the thread that deletes the object sees what other threads wrote before dropping
    // their references.
    void AddRef() const { count_.fetch_add(1, std::memory_order_relaxed); }
    // True when the count reached zero.
    bool Release() const { return count_.fetch_sub(1, std::memory_order_acq_rel) == 1; }
    bool HasOneRef() const { return count_.load(std::memory_order_acquire) == 1; }
    bool HasAtLeastOneRef() const { return count_.load(std::memory_order_acquire) >= 1; }

private:
    // Mutable because references are also counted on const objects. It starts at 0, so a new
    // object belongs to nobody until the first CefRefPtr takes it.
    mutable std::atomic<int32_t> count_{0};
};

// The reference-counting operations of a class; the object deletes itself at zero.
#define IMPLEMENT_REFCOUNTING(ClassName)                                                \
public:                                                                                 \
    void AddRef() const override { vormRefCount_.AddRef(); }                            \
    bool Release() const override {                                                     \
        if (vormRefCount_.Release()) {                                                  \
            delete static_cast<const ClassName*>(this);                                 \
            return true;                                                                \
        }                                                                               \
        return false;                                                                   \
    }                                                                                   \
    bool HasOneRef() const override { return vormRefCount_.HasOneRef(); }               \
    bool HasAtLeastOneRef() const override { return vormRefCount_.HasAtLeastOneRef(); } \
                                                                                        \
private:                                                                                \
    CefRefCount vormRefCount_

template <class T>
class CefRefPtr {
public:
    CefRefPtr() = default;
    CefRefPtr(std::nullptr_t) {}
    // Takes a reference of its own: an object fresh from new goes from 0 to 1. Wrapping the same
    // raw pointer again is allowed, since the count lives in the object.
    CefRefPtr(T* p) : p_(p) {
        if (p_) p_->AddRef();
    }
    CefRefPtr(const CefRefPtr& other) : CefRefPtr(other.p_) {}
    template <class U>
    CefRefPtr(const CefRefPtr<U>& other) : CefRefPtr(other.get()) {}
    // Takes over the other pointer's reference without touching the count, and leaves the other
    // null.
    CefRefPtr(CefRefPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ~CefRefPtr() {
        if (p_) p_->Release();
    }
    // The parameter is by value, so the new reference is already held when the swap happens. The
    // old one is released when the parameter is destroyed, which also makes self-assignment
    // harmless.
    CefRefPtr& operator=(CefRefPtr other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // Compares identity, not the contents of the objects.
    bool operator==(const CefRefPtr& other) const { return p_ == other.p_; }
    bool operator==(std::nullptr_t) const { return p_ == nullptr; }

private:
    T* p_ = nullptr;
};

enum CefThreadId { TID_UI, TID_RENDERER };
enum CefProcessId { PID_BROWSER, PID_RENDERER };

enum cef_log_severity_t {
    LOGSEVERITY_DEFAULT = 0,
    LOGSEVERITY_VERBOSE = 1,
    // Same value as VERBOSE, so a switch cannot have a case for both.
    LOGSEVERITY_DEBUG = LOGSEVERITY_VERBOSE,
    LOGSEVERITY_INFO = 2,
    LOGSEVERITY_WARNING = 3,
    LOGSEVERITY_ERROR = 4,
    LOGSEVERITY_FATAL = 5,
};

// Network error codes, as the load handler reports them.
enum cef_errorcode_t {
    ERR_NONE = 0,
    ERR_FAILED = -2,
    ERR_ABORTED = -3,
    ERR_FILE_NOT_FOUND = -6,
    ERR_TIMED_OUT = -7,
    ERR_CONNECTION_REFUSED = -102,
    ERR_CONNECTION_FAILED = -104,
    ERR_NAME_NOT_RESOLVED = -105,
    ERR_ADDRESS_UNREACHABLE = -109,
    ERR_CONNECTION_TIMED_OUT = -118,
    ERR_CERT_COMMON_NAME_INVALID = -200,
    ERR_CERT_DATE_INVALID = -201,
    ERR_CERT_AUTHORITY_INVALID = -202,
    ERR_CERT_REVOKED = -206,
    ERR_CERT_INVALID = -207,
    ERR_SSL_PROTOCOL_ERROR = -107,
    ERR_UNKNOWN_URL_SCHEME = -302,
};

enum cef_termination_status_t {
    TS_ABNORMAL_TERMINATION,
    TS_PROCESS_WAS_KILLED,
    TS_PROCESS_CRASHED,
    TS_PROCESS_OOM,
};

// Window styles of the window information record.
constexpr uint32_t WS_OVERLAPPED = 0x00000000;
constexpr uint32_t WS_POPUP = 0x80000000;
constexpr uint32_t WS_MAXIMIZE = 0x01000000;
constexpr uint32_t WS_CLIPCHILDREN = 0x02000000;
constexpr uint32_t WS_CLIPSIBLINGS = 0x04000000;
constexpr uint32_t WS_VISIBLE = 0x10000000;
// Two bits, 0x00800000 and 0x00400000; a test for a caption has to compare the masked value with
// WS_CAPTION, not just with zero.
constexpr uint32_t WS_CAPTION = 0x00C00000;  // WS_BORDER | WS_DLGFRAME
constexpr uint32_t WS_SYSMENU = 0x00080000;
constexpr uint32_t WS_THICKFRAME = 0x00040000;
constexpr uint32_t WS_MINIMIZEBOX = 0x00020000;
constexpr uint32_t WS_MAXIMIZEBOX = 0x00010000;
constexpr uint32_t WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
constexpr uint32_t WS_EX_TOPMOST = 0x00000008;
// Extended styles are a separate set of bits: this value equals WS_THICKFRAME, so the two sets
// must not be mixed in one field.
constexpr uint32_t WS_EX_APPWINDOW = 0x00040000;
constexpr int CW_USEDEFAULT = INT_MIN;  // 0x80000000

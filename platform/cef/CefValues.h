/*
 * Text containers that threads can share by reference. Each access to the dictionary's map takes
 * its lock and hands out copies, so a caller never holds a reference into the map; a message's
 * name is const and needs no lock.
 */
#pragma once
// Dictionaries of texts and process messages (names only).
#include <map>
#include <mutex>
#include <vector>

#include "platform/cef/CefBase.h"

class CefDictionaryValue : public virtual CefBaseRefCounted {
public:
    static CefRefPtr<CefDictionaryValue> Create() { return new CefDictionaryValue; }
    bool SetString(const CefString& key, const CefString& value) {
        std::lock_guard guard(lock_);
        values_[key] = value;
        return true;
    }
    // "" when absent.
    CefString GetString(const CefString& key) const {
        std::lock_guard guard(lock_);
        auto it = values_.find(key);
        return it == values_.end() ? CefString() : it->second;
    }
    // Tells an absent key from one stored with "", which GetString cannot. The two calls lock
    // separately, so another thread may change the entry between them.
    bool HasKey(const CefString& key) const {
        std::lock_guard guard(lock_);
        return values_.count(key) != 0;
    }
    // A snapshot in the map's sorted key order, not in order of insertion; later changes do not
    // reach it.
    std::vector<CefString> GetKeys() const {
        std::lock_guard guard(lock_);
        std::vector<CefString> keys;
        for (const auto& entry : values_) keys.push_back(entry.first);
        return keys;
    }

private:
    mutable std::mutex lock_;
    std::map<CefString, CefString> values_;
    IMPLEMENT_REFCOUNTING(CefDictionaryValue);
};

// A message between the browser process and a render process. Messages carry a name only.
class CefProcessMessage : public virtual CefBaseRefCounted {
public:
    static CefRefPtr<CefProcessMessage> Create(const CefString& name) { return new CefProcessMessage(name); }
    CefString GetName() const { return name_; }
    // Create accepts an empty name, so this is where such a message shows.
    bool IsValid() const { return !name_.empty(); }

private:
    explicit CefProcessMessage(CefString name) : name_(std::move(name)) {}
    const CefString name_;
    IMPLEMENT_REFCOUNTING(CefProcessMessage);
};

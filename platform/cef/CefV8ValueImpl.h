#pragma once
// A script value as the layer passes it between the engine and native handlers: undefined, a
// boolean, a text, or any other value (numbers, objects), which reads as none of these.
#include <utility>

#include "platform/cef/CefV8.h"

class CefV8ValueImpl : public CefV8Value {
public:
    enum class Kind { Undefined, Bool, String, Other };
    CefV8ValueImpl() = default;
    explicit CefV8ValueImpl(bool value) : kind_(Kind::Bool), bool_(value) {}
    explicit CefV8ValueImpl(const CefString& value) : kind_(Kind::String), string_(value) {}
    explicit CefV8ValueImpl(CefString&& value) : kind_(Kind::String), string_(std::move(value)) {}
    static CefRefPtr<CefV8Value> Other() {
        auto* value = new CefV8ValueImpl;
        value->kind_ = Kind::Other;
        return value;
    }

    bool IsUndefined() override { return kind_ == Kind::Undefined; }
    bool IsBool() override { return kind_ == Kind::Bool; }
    bool IsString() override { return kind_ == Kind::String; }
    bool GetBoolValue() override { return bool_; }
    CefString GetStringValue() override { return string_; }

private:
    Kind kind_ = Kind::Undefined;
    bool bool_ = false;
    CefString string_;
    IMPLEMENT_REFCOUNTING(CefV8ValueImpl);
};

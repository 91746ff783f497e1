#pragma once
// Script contexts, values and native handlers of a render process.
#include <vector>

#include "platform/cef/CefBrowser.h"

class CefV8Value : public virtual CefBaseRefCounted {
public:
    static CefRefPtr<CefV8Value> CreateBool(bool value);
    static CefRefPtr<CefV8Value> CreateString(const CefString& value);
    static CefRefPtr<CefV8Value> CreateUndefined();
    virtual bool IsUndefined() = 0;
    virtual bool IsBool() = 0;
    virtual bool IsString() = 0;
    virtual bool GetBoolValue() = 0;
    virtual CefString GetStringValue() = 0;
};
using CefV8ValueList = std::vector<CefRefPtr<CefV8Value>>;

class CefV8Exception : public virtual CefBaseRefCounted {
public:
    virtual CefString GetMessage() = 0;
};

class CefV8Context : public virtual CefBaseRefCounted {
public:
    // The context of the script that is running now, or none.
    static CefRefPtr<CefV8Context> GetCurrentContext();
    virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
    virtual CefRefPtr<CefFrame> GetFrame() = 0;
    virtual bool IsSame(CefRefPtr<CefV8Context> that) = 0;
    // False with the exception set when the script failed.
    virtual bool Eval(const CefString& code, const CefString& scriptUrl, int startLine, CefRefPtr<CefV8Value>& retval,
                      CefRefPtr<CefV8Exception>& exception) = 0;
};

class CefV8Handler : public virtual CefBaseRefCounted {
public:
    // True when handled; retval is what the native function returns.
    virtual bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                         CefRefPtr<CefV8Value>& retval, CefString& exception) = 0;
};

// Registers script code for every script context created afterwards. Inside the code
// "native function X();" declares X as a native function answered by the handler.
bool CefRegisterExtension(const CefString& extensionName, const CefString& javascriptCode,
                          CefRefPtr<CefV8Handler> handler);

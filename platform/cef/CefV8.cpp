/*
 * Makes script values: the argument's type picks the CefV8ValueImpl constructor, and with it the
 * value's kind.
 */
#include "platform/cef/CefV8.h"

#include "platform/cef/CefV8ValueImpl.h"

CefRefPtr<CefV8Value> CefV8Value::CreateBool(bool value) { return new CefV8ValueImpl(value); }
CefRefPtr<CefV8Value> CefV8Value::CreateString(const CefString& value) { return new CefV8ValueImpl(value); }
CefRefPtr<CefV8Value> CefV8Value::CreateUndefined() { return new CefV8ValueImpl(); }

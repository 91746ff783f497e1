#pragma once
// A native method serves one request name. The result is sent as "Success"; an empty value
// (type 0) sends nothing, the method then answers later itself. A thrown exception or value is
// sent as "Fail".
#include <string>

#include "outside/Valdex/COtxValue.h"

namespace vormextension {

class NativeMethodInterface {
public:
    virtual COtxValue NativeMethod(const std::string& requestName, const COtxValue& id,
                                   const COtxValue& parameters) = 0;
    // Told of each request of this method as the link is read, and of one dropped before
    // NativeMethod is called; the rules of CommandObjectInterface::RequestRead and RequestDropped.
    // Default: nothing.
    virtual void RequestRead(const std::string& /*requestName*/, const COtxValue& /*parameters*/) {}
    virtual void RequestDropped(const std::string& /*requestName*/, const COtxValue& /*parameters*/) {}
    virtual ~NativeMethodInterface() = default;
};

}  // namespace vormextension

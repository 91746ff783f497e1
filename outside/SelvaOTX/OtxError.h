#pragma once
// What ends the normal flow of a run: an OTX exception in flight (handlers catch it) and an
// abort (cancel, call depth), which no handler catches.
#include <string>

#include "outside/Valdex/COtxValue.h"

namespace selvaotx::detail {

namespace ExceptionNames {
inline constexpr const char* Any = "Exception";
inline constexpr const char* User = "UserException";
inline constexpr const char* OutOfBounds = "OutOfBoundsException";
inline constexpr const char* TypeMismatch = "TypeMismatchException";
inline constexpr const char* Arithmetic = "ArithmeticException";
inline constexpr const char* InvalidReference = "InvalidReferenceException";
inline constexpr const char* Host = "HostException";
inline constexpr const char* DiagCom = "DiagComException";
inline constexpr const char* Flash = "FlashException";
inline constexpr const char* Persistence = "PersistenceException";
}  // namespace ExceptionNames

// True for the names above that are types of the core namespace, resp. of ours.
bool isCoreException(const std::string& name);
bool isSelvaException(const std::string& name);

// An exception value: the map {"type": name, "qualifier": q, "text": t}.
COtxValue makeException(const std::string& type, const std::string& qualifier, const std::string& text);
const std::string& exceptionType(const COtxValue& exception);
const std::string& exceptionQualifier(const COtxValue& exception);
const std::string& exceptionText(const COtxValue& exception);
// True when an exception of type `type` is caught by a catch of type `catchType`.
bool catches(const std::string& catchType, const std::string& type);

// An OTX exception in flight. where is the node that raised it, filled in on the way out.
struct OtxThrow {
    COtxValue exception;
    std::string where;
};

[[noreturn]] void throwOtx(const std::string& type, const std::string& qualifier, const std::string& text);

// Ends the run at once with OTXRuntimeException(what, text).
struct RunAbort {
    std::string what;
    std::string text;
};

}  // namespace selvaotx::detail

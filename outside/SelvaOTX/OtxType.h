#pragma once
// Static types of declarations and terms, and the run-time check of values whose type is only
// known at run time (items of containers declared without an item type, outside values).
#include <memory>
#include <string>

#include "outside/Valdex/COtxValue.h"

namespace selvaotx::detail {

enum class Kind { Boolean, Integer, Float, String, ByteField, List, Map, Exception, Any };

struct Type;
using TypeP = std::shared_ptr<const Type>;

struct Type {
    Kind kind = Kind::Any;
    TypeP key;              // Map: key type
    TypeP item;             // List, Map: item type
    std::string exception;  // Exception: type name, "Exception" for any exception
};

TypeP scalarType(Kind kind);  // also Any; shared instances
TypeP listOf(TypeP item);
TypeP mapOf(TypeP key, TypeP item);
TypeP exceptionOf(const std::string& name);
// The type of that kind with Any items (List, Map), "Exception" for exceptions.
TypeP kindType(Kind kind);

const char* kindName(Kind kind);
std::string typeName(const Type& type);  // "List<Integer>", "Map<String,Any>", "UserException"
bool isNumber(Kind kind);

// Whether a value of static type from can be stored where to is declared.
enum class Fit { No, Yes, Checked };  // Checked: only a run-time check can tell
Fit fits(const Type& to, const Type& from);

// value as a value of type: Integer widens to Float, hex text becomes a ByteField, container
// items are checked deeply. Throws TypeMismatchException (an OTX exception) otherwise.
COtxValue conform(const COtxValue& value, const Type& type);

// false, 0, 0.0, "", empty containers; the empty value for exceptions.
COtxValue defaultValue(const Type& type);

}  // namespace selvaotx::detail

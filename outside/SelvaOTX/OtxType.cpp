/*
 * Builds the type descriptions used for declarations and terms, compares them, and checks or
 * converts run-time values against them. Types are nested Type objects behind shared pointers to
 * const, so one instance can serve many holders. fits decides from two types alone; where it
 * answers Checked, the value itself must go through conform, which walks containers item by item
 * and throws at the first value that does not match. typeName supplies the type text in conform's
 * error messages.
 */
#include "outside/SelvaOTX/OtxType.h"

#include <utility>

#include "outside/SelvaOTX/OtxError.h"
#include "outside/SelvaOTX/OtxText.h"

namespace selvaotx::detail {
namespace {

TypeP make(Kind kind) {
    auto t = std::make_shared<Type>();
    t->kind = kind;
    return t;
}

// Declared noreturn so that conform can test, call this and carry on with the success path without
// an else.
[[noreturn]] void mismatch(const COtxValue& value, const Type& type) {
    throwOtx(ExceptionNames::TypeMismatch, "TypeMismatch",
             std::string("expected ") + typeName(type) + ", found " + OTX::TypeName(value.Type()));
}

// The weaker answer wins: No over Checked, Checked over Yes. A map whose keys give Yes and whose
// items give Checked is Checked as a whole.
Fit combine(Fit a, Fit b) {
    if (a == Fit::No || b == Fit::No) return Fit::No;
    if (a == Fit::Checked || b == Fit::Checked) return Fit::Checked;
    return Fit::Yes;
}

}  // namespace

TypeP scalarType(Kind kind) {
    // The number of the Kind is the index, so the order must match the enum: Float is 2 and picks
    // the third entry. The List and Map entries have null key and item, which typeName, fits and
    // conform dereference; kindType returns complete ones.
    static const TypeP types[] = {make(Kind::Boolean), make(Kind::Integer),   make(Kind::Float),
                                  make(Kind::String),  make(Kind::ByteField), make(Kind::List),
                                  make(Kind::Map),     make(Kind::Exception), make(Kind::Any)};
    return types[static_cast<int>(kind)];
}

TypeP listOf(TypeP item) {
    auto t = std::make_shared<Type>();
    t->kind = Kind::List;
    t->item = std::move(item);
    return t;
}

TypeP mapOf(TypeP key, TypeP item) {
    auto t = std::make_shared<Type>();
    t->kind = Kind::Map;
    t->key = std::move(key);
    t->item = std::move(item);
    return t;
}

TypeP exceptionOf(const std::string& name) {
    auto t = std::make_shared<Type>();
    t->kind = Kind::Exception;
    t->exception = name;
    return t;
}

// Each container or exception type is built on the first call for its kind and shared from then
// on. The other kinds need no nested types, so the scalar entry is already complete.
TypeP kindType(Kind kind) {
    switch (kind) {
        case Kind::List: {
            static const TypeP t = listOf(scalarType(Kind::Any));
            return t;
        }
        case Kind::Map: {
            static const TypeP t = mapOf(scalarType(Kind::Any), scalarType(Kind::Any));
            return t;
        }
        case Kind::Exception: {
            static const TypeP t = exceptionOf(ExceptionNames::Any);
            return t;
        }
        default:
            return scalarType(kind);
    }
}

const char* kindName(Kind kind) {
    // Indexed by the number of the Kind like the table in scalarType; a new Kind needs its entry
    // at the same position in both.
    static const char* const names[] = {"Boolean", "Integer", "Float",     "String", "ByteField",
                                        "List",    "Map",     "Exception", "Any"};
    return names[static_cast<int>(kind)];
}

std::string typeName(const Type& type) {
    switch (type.kind) {
        case Kind::List:
            return "List<" + typeName(*type.item) + ">";
        case Kind::Map:
            return "Map<" + typeName(*type.key) + "," + typeName(*type.item) + ">";
        case Kind::Exception:
            return type.exception;
        default:
            return kindName(type.kind);
    }
}

bool isNumber(Kind kind) { return kind == Kind::Integer || kind == Kind::Float; }

// Containers are compared through their nested types: List<Integer> from List<Any> asks for
// Integer from Any and gives Checked, while List<Any> from List<Integer> gives Yes.
Fit fits(const Type& to, const Type& from) {
    // Exceptions are kept apart from Any in both directions, so an exception never passes through
    // an untyped variable or item.
    if (to.kind == Kind::Any) return from.kind == Kind::Exception ? Fit::No : Fit::Yes;
    if (from.kind == Kind::Any) return to.kind == Kind::Exception ? Fit::No : Fit::Checked;
    if (to.kind != from.kind) return Fit::No;
    switch (to.kind) {
        case Kind::Exception:
            if (to.exception == ExceptionNames::Any || to.exception == from.exception) return Fit::Yes;
            // A source declared as any exception may hold the wanted one, which only its value can
            // tell; two different specific names never fit.
            return from.exception == ExceptionNames::Any ? Fit::Checked : Fit::No;
        case Kind::List:
            return fits(*to.item, *from.item);
        case Kind::Map:
            return combine(fits(*to.key, *from.key), fits(*to.item, *from.item));
        default:
            return Fit::Yes;
    }
}

// Returns the value itself when nothing has to change, and a new value when it converts or
// rebuilds. The input is never modified, so a failure deep in a container leaves it as it was.
COtxValue conform(const COtxValue& value, const Type& type) {
    const OTX::ValueType vt = value.Type();
    switch (type.kind) {
        case Kind::Any:
            return value;
        case Kind::Boolean:
            if (vt != OTX::BooleanType) mismatch(value, type);
            return value;
        case Kind::Integer:
            if (vt != OTX::IntegerType) mismatch(value, type);
            return value;
        case Kind::Float:
            // Widening goes one way: Integer 3 becomes 3.0 here, but a Float 3.0 offered to an
            // Integer is a mismatch.
            if (vt == OTX::IntegerType) return COtxFloat(double(value.Int()));
            if (vt != OTX::FloatType) mismatch(value, type);
            return value;
        case Kind::String:
            if (vt != OTX::StringType) mismatch(value, type);
            return value;
        case Kind::ByteField: {
            if (vt == OTX::ByteFieldType) return value;
            if (vt != OTX::StringType) mismatch(value, type);
            auto bytes = parseHex(value.String());
            if (!bytes)
                throwOtx(ExceptionNames::TypeMismatch, "TypeMismatch",
                         "expected ByteField, found text that is not hex digits");
            return COtxByteField(std::move(*bytes));
        }
        case Kind::List: {
            if (vt != OTX::ListType) mismatch(value, type);
            // Items of type Any accept everything, so the walk and the copy are skipped.
            if (type.item->kind == Kind::Any) return value;
            const OTX::ValueList& items = value.List();
            OTX::ValueList out;
            out.reserve(items.size());
            for (const COtxValue& item : items) out.push_back(conform(item, *type.item));
            return COtxList(std::move(out));
        }
        case Kind::Map: {
            if (vt != OTX::MapType) mismatch(value, type);
            if (type.item->kind == Kind::Any && type.key->kind == Kind::Any) return value;
            OTX::ValueMap out;
            // Keys are converted as well as items. If two keys become equal by conversion, emplace
            // keeps the entry met first.
            for (const auto& [k, v] : value.Map()) out.emplace(conform(k, *type.key), conform(v, *type.item));
            return COtxMap(std::move(out));
        }
        case Kind::Exception:
            // The kind is tested first because Map() is only meaningful on a map. An exception
            // value is a map that has a "type" entry, which exceptionType needs below.
            if (vt != OTX::MapType || !value.Map().count(COtxString("type"))) mismatch(value, type);
            if (!catches(type.exception, exceptionType(value)))
                throwOtx(ExceptionNames::TypeMismatch, "TypeMismatch",
                         "expected " + type.exception + ", found " + exceptionType(value));
            return value;
    }
    return value;
}

COtxValue defaultValue(const Type& type) {
    switch (type.kind) {
        case Kind::Boolean:
            return COtxBool(false);
        case Kind::Integer:
            return COtxInt(0);
        case Kind::Float:
            return COtxFloat(0.0);
        case Kind::String:
            return COtxString("");
        case Kind::ByteField:
            return COtxByteField({});
        case Kind::List:
            return COtxList();
        case Kind::Map:
            return COtxMap();
        default:
            // Reached for Exception and Any, which have no natural zero.
            return COtxValue();
    }
}

}  // namespace selvaotx::detail

#pragma once
// The value of the Valdex library: empty, Boolean, Integer, Float, String, ByteField, List, Map
// or Exception. A value is a small handle on a reference-counted payload: copies share the
// payload and are cheap. Values behave as independent copies all the same: the mutable
// List() and Map() give the handle a payload of its own first, and a payload handed out that
// way is never shared again (later copies clone it). Shared payloads are never changed, so a
// value may be copied and read on several threads at once.
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

class COtxValue;

namespace OTX {

// Type codes. The library itself makes values of the codes up to ByteField; Quantity,
// DateTime and Enumeration are codes of the sequencer's own values.
enum ValueType : int {
    EmptyType = 0,
    BooleanType = 1,
    IntegerType = 2,
    StringType = 3,
    ExceptionType = 4,
    ListType = 6,
    MapType = 7,
    FloatType = 8,
    ByteFieldType = 12,
    QuantityType = 15,
    DateTimeType = 16,
    EnumerationType = 30,
};

// Codes of the exceptions that the library throws itself.
enum ErrorCode : int {
    ErrorJSON = 1,              // text that is not JSON, or nests too deep
    ErrorMissingParameter = 2,  // GetParameter of a key the map does not hold
    ErrorParameterType = 3,     // a member of another type than asked, or no map to look in
    ErrorWrongType = 4,         // an accessor called on a value of another type
};

// Nesting limit of JSON text: arrays and objects inside one another, the outermost counting.
inline constexpr int MaxJSONDepth = 512;

using IString = std::string;
using ValueList = std::vector<COtxValue>;
using ValueMap = std::map<COtxValue, COtxValue>;
using Bytes = std::vector<uint8_t>;

const char* TypeName(int type) noexcept;
COtxValue DeepCopy(const COtxValue& value);

}  // namespace OTX

class COtxValue : public std::exception {
public:
    COtxValue() noexcept = default;
    COtxValue(const COtxValue& other);
    COtxValue(COtxValue&& other) noexcept;
    COtxValue& operator=(const COtxValue& other);
    COtxValue& operator=(COtxValue&& other) noexcept;
    ~COtxValue() override;

    OTX::ValueType Type() const noexcept;

    // Accessors throw COtxException (ErrorWrongType) on a value of another type.
    const OTX::IString& String() const;
    int64_t Int() const;
    bool Bool() const;
    double Float() const;
    const OTX::Bytes& ByteField() const;
    const OTX::ValueList& List() const;
    OTX::ValueList& List();
    const OTX::ValueMap& Map() const;
    OTX::ValueMap& Map();
    const std::string& Exception() const;  // the text of an exception value
    int ExceptionCode() const;

    // Text form: a string as it is, numbers in decimal, true/false, a byte field in hex,
    // lists and maps as their JSON text, an exception's text, "" for the empty value.
    COtxValue ToString() const;
    // A string value holding the JSON text.
    COtxValue ToJSON() const;
    // Selects the OTX form of the JSON text for this value and everything inside it: values
    // that plain JSON cannot tell apart carry their type, as {"ByteField":"0A1B"} and
    // {"Exception":{"code":29,"text":"..."}}. Copies keep the flag; comparisons ignore it.
    void SetOTXJSON(bool flag) noexcept { otxJson_ = flag; }
    bool IsOTXJSON() const noexcept { return otxJson_; }

    // The text form, kept with the payload for the value's lifetime.
    const char* what() const noexcept override;

    // Total order: by type code first, then by content (strings bytewise, lists and maps
    // element by element, floats by their IEEE total order).
    friend bool operator==(const COtxValue& a, const COtxValue& b) noexcept;
    friend bool operator<(const COtxValue& a, const COtxValue& b) noexcept;

    struct Node;  // the payload, defined inside the library

protected:
    explicit COtxValue(Node* node) noexcept : node_(node) {}

private:
    Node* mutableNode(int type);
    const Node& nodeOf(int type) const;
    void appendJSON(std::string& out, bool otx) const;
    void appendText(std::string& out) const;
    friend struct OtxValueAccess;

    Node* node_ = nullptr;
    bool otxJson_ = false;
};

std::ostream& operator<<(std::ostream& os, const COtxValue& value);

class COtxString : public COtxValue {
public:
    COtxString(std::string text);
    COtxString(const char* text);
};

class COtxInt : public COtxValue {
public:
    // The radix is carried for the sequencer's callers; the value and its texts are decimal.
    enum Radix : int { Binary = 2, Octal = 8, Decimal = 10, Hexadecimal = 16 };
    explicit COtxInt(long long value, Radix radix = Binary);
    COtxInt(long long value, int radix);
};

class COtxBool : public COtxValue {
public:
    explicit COtxBool(bool value);
};

class COtxFloat : public COtxValue {
public:
    explicit COtxFloat(double value);
};

class COtxByteField : public COtxValue {
public:
    explicit COtxByteField(OTX::Bytes bytes);
};

class COtxList : public COtxValue {
public:
    COtxList();
    COtxList(OTX::ValueList items);
};

class COtxMap : public COtxValue {
public:
    COtxMap();
    COtxMap(OTX::ValueMap entries);
    // Entries in braces; also keeps COtxMap({{key, value}}) from reading as a copy.
    COtxMap(std::initializer_list<OTX::ValueMap::value_type> entries);
};

// The library's exception: a value of type ExceptionType with a code and a text. It is caught
// as COtxException, as COtxValue and as std::exception.
class COtxException : public COtxValue {
public:
    COtxException(int code, std::string text);
    int Code() const { return ExceptionCode(); }
};

// The rest of the library's interface comes with the value.
#include "outside/Valdex/OtxJson.h"        // IWYU pragma: export
#include "outside/Valdex/OtxParameters.h"  // IWYU pragma: export

#pragma once
// JSON text to values and back.
//
// Reading: standard JSON, nested at most MaxJSONDepth arrays and objects deep. Integers that
// fit 64 bits signed become Integer, every other number Float (1e400 is refused). Strings are
// taken byte for byte: ill-formed UTF-8 passes unchanged, escapes such as \u0000 are decoded,
// and an escaped surrogate without its partner (\ud800 alone) reads as U+FFFD.
// Of duplicate keys in an object the last one wins. The OTX forms that the writer makes read
// back as what they stand for: {"ByteField":"<hex digits>"} as a byte field and
// {"Exception":{"code":<integer>,"text":<string>}} as an exception; any other map stays a map.
// Writing (COtxValue::ToJSON): compact, map entries in key order, only '"', '\' and control
// characters escaped; Float always with a fraction or exponent, so it reads back as Float
// (NaN and infinities as null). Plain JSON has no byte fields and only string keys: a byte
// field is written as hex text, a key of another type as its text form.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "outside/Valdex/COtxValue.h"

namespace OTX {

// Parses NUL-terminated text into out. On failure out is a string value with the parser's
// message ("JSON parse error at offset N: ...") and the answer is false.
bool FromJSON(const char* text, COtxValue& out);
// A string member of a root object that FromJSONInPlace may leave out of the value: key names
// it; text is null when the root holds no string under key, else the decoded string in the
// text itself, size bytes (NUL bytes among them are the string's own) followed by a 0 byte.
struct SetAsideMember {
    std::string_view key;
    char* text = nullptr;
    std::size_t size = 0;
};
// The same as FromJSON(text, out), reading text in place: its bytes up to the end of the JSON
// value are overwritten, so that it is of no further use; one copy less of every string. With
// a member, its key's string is set aside: the value is the rest.
bool FromJSONInPlace(char* text, COtxValue& out, SetAsideMember* member = nullptr);
// The size bytes of text, followed by a 0 byte, read in place as FromJSON(std::string) reads
// them (a NUL byte among them is an error), without a pass to find their end. With a member,
// its key's string is set aside: the value is the rest.
bool FromJSONInPlace(char* text, std::size_t size, COtxValue& out, SetAsideMember* member = nullptr);
// The members of a root object that FromJSONInPlace may read without making a value: a string
// member, set aside as SetAsideMember says, and integer members under integerKeys (empty ones
// unused). When the root is an object of exactly these members, each with its type (of
// duplicates the last counts), plain is true, integers hold their values in the order of their
// keys and the value is left empty. Otherwise plain is false and the value is the root, as
// FromJSONInPlace(text, size, out, &this->text) makes it.
struct FlatMembers {
    static constexpr std::size_t MaxIntegers = 3;
    SetAsideMember text;
    std::array<std::string_view, MaxIntegers> integerKeys;
    std::array<int64_t, MaxIntegers> integers{};
    bool plain = false;
};
bool FromJSONInPlace(char* text, std::size_t size, COtxValue& out, FlatMembers& members);
// The same up to the first 0 byte of text.
bool FromJSONInPlace(char* text, COtxValue& out, FlatMembers& members);
// Whether the size bytes of text, followed by a 0 byte, read as FromJSONInPlace(text, size, ...)
// reads them, without making a value; when not, error is the message that it would give.
bool CheckJSON(const char* text, std::size_t size, std::string& error);
// Parses the whole string (a NUL byte inside it is an error); throws COtxException
// (ErrorJSON) with the parser's message.
COtxValue FromJSON(const std::string& text);

COtxValue ToJSON(const COtxValue& value);
// Appends the same text to out.
void AppendJSON(const COtxValue& value, std::string& out);
// Appends that text as it reads inside a JSON string literal (without the literal's quotes): each
// '"' and '\\' escaped with a backslash, each control character escaped, every other byte as it
// is. Returns false, with out as it was, when it would take more than limit bytes.
bool AppendJSONInString(const COtxValue& value, std::string& out, std::size_t limit);

}  // namespace OTX

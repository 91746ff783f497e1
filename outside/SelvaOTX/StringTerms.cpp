// String operations (positions in Unicode code points of the UTF-8 text) and conversions.
#include <cmath>
#include <utility>

#include "outside/SelvaOTX/DocumentLoader.h"
#include "outside/SelvaOTX/OtxError.h"
#include "outside/SelvaOTX/OtxLanguage.h"
#include "outside/SelvaOTX/OtxText.h"
#include "outside/SelvaOTX/Terms.h"

namespace selvaotx::detail {
namespace {

// In UTF-8 the second and later bytes of a character have the top bits 10, which no first byte
// has.
bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Counts the bytes that start a character: "é" is the two bytes C3 A9 and counts as 1. The text is
// not checked for being valid UTF-8.
int64_t codePoints(const std::string& s) {
    int64_t n = 0;
    for (char c : s)
        if (!continuation(c)) ++n;
    return n;
}

// Byte offset of code point cp (cp == count gives the size).
size_t offsetOf(const std::string& s, int64_t cp) {
    // cp is counted down at each first byte. In "aéb" (4 bytes) code point 2 is found at byte 3,
    // and 3, the count, runs off the end and gives 4. A negative or too large cp also gives the
    // size, so callers check the range beforehand.
    size_t i = 0;
    for (; i < s.size(); ++i) {
        if (continuation(s[i])) continue;
        if (cp-- == 0) return i;
    }
    return i;
}

// Marked noreturn, like mismatch, so a lambda may end in the call without returning a value.
[[noreturn]] void outOfBounds(const std::string& text) { throwOtx(ExceptionNames::OutOfBounds, "OutOfBounds", text); }

[[noreturn]] void mismatch(const std::string& text) { throwOtx(ExceptionNames::TypeMismatch, "TypeMismatch", text); }

// Like the other builders here, this runs once while the document loads: it turns the operands
// into terms and wraps a lambda that computes the result at each evaluation. Wrong operands are
// thus reported at load time, wrong values at run time.
TermP concatenate(Loader& loader, const Element* el, Children& ch) {
    std::vector<TermP> parts;
    for (const Element* e : ch.many("string")) parts.push_back(loader.term(e, Kind::String));
    if (parts.empty()) loader.fail(el, "StringConcatenate needs a string operand");
    return std::make_unique<FunctionTerm>(scalarType(Kind::String), std::move(parts),
                                          [](const std::vector<COtxValue>& v) {
                                              std::string out;
                                              for (const COtxValue& s : v) out += s.String();
                                              return COtxString(std::move(out));
                                          });
}

TermP length(Loader& loader, const Element*, Children& ch) {
    std::vector<TermP> ops;
    ops.push_back(loader.term(ch.one("string"), Kind::String));
    return std::make_unique<FunctionTerm>(
        scalarType(Kind::Integer), std::move(ops),
        [](const std::vector<COtxValue>& v) { return COtxInt(codePoints(v[0].String())); });
}

// Changes ASCII letters and nothing else, by the distance of 32 between the cases: 'a' is 97, 'A'
// is 65. The bytes of a multi-byte character lie outside both letter ranges, so "é" stays as it is
// and the text remains valid UTF-8.
template <bool Upper>
TermP changeCase(Loader& loader, const Element*, Children& ch) {
    std::vector<TermP> ops;
    ops.push_back(loader.term(ch.one("string"), Kind::String));
    return std::make_unique<FunctionTerm>(scalarType(Kind::String), std::move(ops),
                                          [](const std::vector<COtxValue>& v) {
                                              std::string s = v[0].String();
                                              for (char& c : s) {
                                                  if (Upper && c >= 'a' && c <= 'z') c = char(c - 32);
                                                  if (!Upper && c >= 'A' && c <= 'Z') c = char(c + 32);
                                              }
                                              return COtxString(std::move(s));
                                          });
}

TermP subString(Loader& loader, const Element*, Children& ch) {
    std::vector<TermP> ops;
    ops.push_back(loader.term(ch.one("string"), Kind::String));
    ops.push_back(loader.term(ch.one("index"), Kind::Integer));
    const Element* len = ch.optional("length");
    // A missing length still takes its place as a null operand. FunctionTerm turns it into the
    // empty value, so v[2] exists and an omitted length differs from a length of 0.
    ops.push_back(len ? loader.term(len, Kind::Integer) : nullptr);
    return std::make_unique<FunctionTerm>(
        scalarType(Kind::String), std::move(ops), [](const std::vector<COtxValue>& v) {
            const std::string& s = v[0].String();
            const int64_t size = codePoints(s);
            const int64_t index = v[1].Int();
            // Without a length the rest of the string is taken. An index beyond the end makes this
            // negative, but the check below refuses that index first.
            const int64_t count = v[2].Type() == OTX::EmptyType ? size - index : v[2].Int();
            // An index equal to the size is allowed and gives an empty string. The count is
            // compared with what is left after index, because the sum index + count could overflow
            // for a huge count.
            if (index < 0 || index > size || count < 0 || count > size - index)
                outOfBounds("SubString(" + std::to_string(index) + ", " + std::to_string(count) + ") of a string of " +
                            std::to_string(size) + " characters");
            // Code points are turned into bytes at both ends. For "häuser" with index 1 and length
            // 2, from is 1 and the end is byte 4, since "ä" takes two bytes; the 3 bytes between
            // them are "äu".
            const size_t from = offsetOf(s, index);
            return COtxString(s.substr(from, offsetOf(s, index + count) - from));
        });
}

TermP indexOf(Loader& loader, const Element*, Children& ch) {
    std::vector<TermP> ops;
    ops.push_back(loader.term(ch.one("string"), Kind::String));
    ops.push_back(loader.term(ch.one("subString"), Kind::String));
    return std::make_unique<FunctionTerm>(
        scalarType(Kind::Integer), std::move(ops), [](const std::vector<COtxValue>& v) {
            const std::string& s = v[0].String();
            // The search compares bytes, which in valid UTF-8 matches at character boundaries. The
            // byte position is then turned into code points by counting the text before it: "b" in
            // "aéb" is at byte 3 and gives 2. An empty subString gives 0.
            const size_t at = s.find(v[1].String());
            return COtxInt(at == std::string::npos ? -1 : codePoints(s.substr(0, at)));
        });
}

TermP toStringTerm(Loader& loader, const Element* el, Children& ch) {
    std::vector<TermP> ops;
    ops.push_back(loader.term(ch.one("term")));
    // Checked on the declared type of the operand, so the document is refused at load time.
    if (ops[0]->type()->kind == Kind::Exception) loader.fail(el, "Cannot convert an exception");
    return std::make_unique<FunctionTerm>(scalarType(Kind::String), std::move(ops),
                                          [](const std::vector<COtxValue>& v) { return v[0].ToString(); });
}

// Limits a conversion to the four scalar kinds at load time. The converters below rely on it:
// their default branch returns the value unchanged, which is meant for a value already of the
// result kind.
void requireSimple(Loader& loader, const Element* el, const Term& t) {
    const Kind k = t.type()->kind;
    if (k != Kind::Boolean && k != Kind::Integer && k != Kind::Float && k != Kind::String)
        loader.fail(el, "Cannot convert " + typeName(*t.type()));
}

COtxValue integerOf(const COtxValue& x) {
    switch (x.Type()) {
        case OTX::BooleanType:
            return COtxInt(x.Bool() ? 1 : 0);
        case OTX::FloatType: {
            // Cuts towards zero: 2.7 gives 2 and -2.7 gives -2.
            const double t = std::trunc(x.Float());
            // The bounds are -2^63, which an Integer can hold, and 2^63, which it cannot, hence
            // the strict comparison above. The test is negated so that NaN, for which both
            // comparisons are false, is refused too; casting such a value would be undefined.
            if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0))
                throwOtx(ExceptionNames::Arithmetic, "Arithmetic", "Float out of the Integer range");
            return COtxInt(int64_t(t));
        }
        default:
            return x;
    }
}

COtxValue floatOf(const COtxValue& x) {
    switch (x.Type()) {
        case OTX::BooleanType:
            return COtxFloat(x.Bool() ? 1.0 : 0.0);
        case OTX::IntegerType:
            // A double holds whole numbers exactly up to 2^53; larger Integers may be rounded.
            return COtxFloat(double(x.Int()));
        default:
            return x;
    }
}

COtxValue booleanOf(const COtxValue& x) {
    switch (x.Type()) {
        case OTX::IntegerType:
            return COtxBool(x.Int() != 0);
        case OTX::FloatType:
            // Whatever differs from zero is true, so 0.5 is true and NaN as well, while -0.0 is
            // false.
            return COtxBool(x.Float() != 0.0);
        default:
            return x;
    }
}

// Conversion of a simple operand to Result: a String is read in the literal form of Result,
// a value of Result passes and fn converts the other kinds.
template <Kind Result, COtxValue (*Fn)(const COtxValue&)>
TermP conversion(Loader& loader, const Element* el, Children& ch) {
    std::vector<TermP> ops;
    ops.push_back(loader.term(ch.one("term")));
    requireSimple(loader, el, *ops[0]);
    return std::make_unique<FunctionTerm>(scalarType(Result), std::move(ops),
                                          [](const std::vector<COtxValue>& v) -> COtxValue {
                                              const COtxValue& x = v[0];
                                              // Strings are split off first because the Fn
                                              // converters have no case for them and would hand
                                              // the text back as it is.
                                              if (x.Type() != OTX::StringType) return Fn(x);
                                              // Text that is no literal of the result kind gives
                                              // an empty optional and ends in a TypeMismatch at
                                              // run time.
                                              if (auto parsed = parseScalar(Result, x.String()))
                                                  return std::move(*parsed);
                                              mismatch("'" + x.String() + "' is no " + kindName(Result));
                                          });
}

}  // namespace

void addStringTerms(TermTable& table) {
    // These operations are entered under both namespaces, so an element of either one gets the
    // same builder. ToString and the conversions below are entered under OtxNamespace alone.
    for (const std::string ns : {OtxNamespace, StringUtilNamespace}) {
        table[{ns, "StringConcatenate"}] = concatenate;
        table[{ns, "LengthOfString"}] = length;
        table[{ns, "ToUpper"}] = changeCase<true>;
        table[{ns, "ToLower"}] = changeCase<false>;
        table[{ns, "SubString"}] = subString;
        table[{ns, "IndexOf"}] = indexOf;
    }
    const std::string ns = OtxNamespace;
    table[{ns, "ToString"}] = toStringTerm;
    table[{ns, "ToInteger"}] = conversion<Kind::Integer, integerOf>;
    table[{ns, "ToFloat"}] = conversion<Kind::Float, floatOf>;
    table[{ns, "ToBoolean"}] = conversion<Kind::Boolean, booleanOf>;
}

}  // namespace selvaotx::detail

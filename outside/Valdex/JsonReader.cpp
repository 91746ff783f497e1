// JSON text to values through RapidJSON's iterative SAX reader: no recursion while reading, and
// the builder's own stack refuses nesting deeper than MaxJSONDepth. RapidJSON checks the number
// grammar and hands numbers over as text; std::from_chars converts them (correctly rounded, and
// without the overflow faults of RapidJSON 1.1's own full-precision conversion).
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string_view>
#include <type_traits>

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include "outside/Valdex/JsonReading.h"
#include "outside/Valdex/OtxJson.h"
#include "outside/Valdex/ValueBuilder.h"
#include "outside/Valdex/ValueNode.h"
#include "platform/text/Hex.h"

namespace {

using namespace OTX::reading;

// For a number that from_chars finds out of range: true when it is too big, false when it
// is too small. Decided by the decimal exponent of its first significant digit.
bool beyondDoubleRange(const char* p, const char* end) {
    if (*p == '-') ++p;
    long long integerDigits = 0, leadingZeros = 0;
    bool significant = false;
    for (; p < end && *p >= '0' && *p <= '9'; ++p)
        if (significant || *p != '0') {
            significant = true;
            ++integerDigits;
        }
    if (p < end && *p == '.')
        for (++p; p < end && *p >= '0' && *p <= '9'; ++p) {
            if (significant) continue;
            if (*p == '0')
                ++leadingZeros;
            else
                significant = true;
        }
    long long exponent = 0;
    if (p < end) {  // 'e' or 'E'
        const bool negative = *++p == '-';
        if (*p == '-' || *p == '+') ++p;
        for (; p < end; ++p) exponent = std::min(exponent * 10 + (*p - '0'), 1000000000LL);
        if (negative) exponent = -exponent;
    }
    const long long magnitude = integerDigits > 0 ? integerDigits - 1 + exponent : exponent - leadingZeros - 1;
    return magnitude > 0;
}

// Parses text[0, size); text[size] must be NUL. A NUL byte before size ends RapidJSON's input,
// which then reports an error or leaves bytes over, so such text is refused either way. With
// size UntilNul the text ends at its first NUL byte, which RapidJSON stops at anyway. In place
// (Stream an InsituStringStream) strings are decoded into the text itself, whose bytes from the
// end of the root on are left as they were.
template <class Stream, class Char>
bool parse(Char* text, size_t size, COtxValue& out, std::string& error, OTX::SetAsideMember* setAside = nullptr) {
    constexpr unsigned inPlace =
        std::is_same_v<Stream, rapidjson::InsituStringStream> ? unsigned{rapidjson::kParseInsituFlag} : 0u;
    thread_local ThreadReader threadReader;
    thread_local ValueBuilder::Frames frames;
    thread_local ShortTexts shortTexts;
    Stream in(text);
    Reader& reader = threadReader.get();
    ValueBuilder builder(frames, shortTexts, setAside ? setAside->key : std::string_view());
    const rapidjson::ParseResult r = reader.Parse<ReadFlags | inPlace>(in, builder);
    if (!verdict(r, builder, text, in.Tell(), size, error)) return false;
    out = std::move(builder.root());
    if (setAside) {
        // In place the string was decoded into the text itself, where it stays.
        setAside->text = const_cast<char*>(builder.setAsideText());
        setAside->size = builder.setAsideSize();
    }
    return true;
}

}  // namespace

NumberRead OTX::reading::readNumber(const char* s, size_t n, int64_t& i, double& d) {
    const char* end = s + n;
    if (std::find_if(s, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; }) == end) {
        auto r = std::from_chars(s, end, i);
        if (r.ec == std::errc() && r.ptr == end) return NumberRead::Integer;
    }
    auto r = std::from_chars(s, end, d);
    if (r.ec == std::errc::result_out_of_range) {
        if (beyondDoubleRange(s, end)) return NumberRead::TooBig;
        d = *s == '-' ? -0.0 : 0.0;
    } else if (r.ec != std::errc() || r.ptr != end) {
        return NumberRead::Refused;
    }
    return NumberRead::Float;
}

bool OTX::FromJSON(const char* text, COtxValue& out) {
    std::string error;
    if (parse<rapidjson::StringStream>(text, UntilNul, out, error)) return true;
    out = COtxString(std::move(error));
    return false;
}

bool OTX::FromJSONInPlace(char* text, COtxValue& out, SetAsideMember* member) {
    return FromJSONInPlace(text, UntilNul, out, member);
}

bool OTX::FromJSONInPlace(char* text, size_t size, COtxValue& out, SetAsideMember* member) {
    if (member) *member = SetAsideMember{member->key};
    std::string error;
    if (parse<rapidjson::InsituStringStream>(text, size, out, error, member)) return true;
    out = COtxString(std::move(error));
    return false;
}

COtxValue OTX::FromJSON(const std::string& text) {
    COtxValue out;
    std::string error;
    if (!parse<rapidjson::StringStream>(text.c_str(), text.size(), out, error))
        throw COtxException(ErrorJSON, std::move(error));
    return out;
}

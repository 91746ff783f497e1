#pragma once
// What the JSON reader and the JSON check share (inside the library only): RapidJSON's reader as
// both drive it, the reading of numbers and the verdict on a text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include "outside/Valdex/OtxJson.h"
#include "outside/Valdex/StringDecoding.h"
#include "outside/Valdex/StringScan.h"

namespace OTX::reading {

enum class NumberRead { Integer, Float, TooBig, Refused };

// A number as the reader takes it: an integer when it fits 64 bits signed (beyond that kept as
// Float, as the page's own parser does), else a Float; too big beyond the double range, and
// below the smallest subnormal a signed zero.
NumberRead readNumber(const char* s, size_t n, int64_t& i, double& d);

// With kParseNumbersAsStringsFlag every number arrives as RawNumber, never in these forms.
struct NumbersAsText {
    bool Int(int) { return false; }
    bool Uint(unsigned) { return false; }
    bool Int64(int64_t) { return false; }
    bool Uint64(uint64_t) { return false; }
    bool Double(double) { return false; }
};

inline std::string errorText(size_t offset, const char* what) {
    return "JSON parse error at offset " + std::to_string(offset) + ": " + what;
}

// The reader's stack allocator: plain malloc, noting the largest block it holds.
class TrackingAllocator {
public:
    static const bool kNeedFree = true;
    void* Malloc(size_t size) { return note(size ? std::malloc(size) : nullptr, size); }
    void* Realloc(void* block, size_t, size_t size) {
        if (size == 0) {
            std::free(block);
            return nullptr;
        }
        return note(std::realloc(block, size), size);
    }
    static void Free(void* block) { std::free(block); }
    size_t largest() const { return largest_; }

private:
    void* note(void* block, size_t size) {
        if (block) largest_ = std::max(largest_, size);
        return block;
    }
    size_t largest_ = 0;
};

using Reader = rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, TrackingAllocator>;

}  // namespace OTX::reading

// The block scans read whole aligned blocks around the text, which the address and thread
// sanitizers report (a block may hold bytes that another thread writes): builds under them leave
// RAPIDJSON_SSE2 out (outside/Valdex/CMakeLists.txt).
#if defined(RAPIDJSON_SSE2) && (defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__))
#error "The JSON reader's block scans do not go with a sanitizer: build without RAPIDJSON_SSE2"
#endif

#if defined(RAPIDJSON_SSE2)
// The reader's scans of plain runs in strings, a block at a time and a wider one where the
// processor has it, in place of the reader's own sixteen-byte loops.
namespace rapidjson {

template <>
inline void OTX::reading::Reader::ScanCopyUnescapedString(StringStream& is, StackStream<char>& os) {
    const char* const end = OTX::reading::plainRunEnd(is.src_);
    const std::size_t length = static_cast<std::size_t>(end - is.src_);
    if (length > 0) std::memcpy(os.Push(static_cast<SizeType>(length)), is.src_, length);
    is.src_ = end;
}

template <>
inline void OTX::reading::Reader::ScanCopyUnescapedString(InsituStringStream& is, InsituStringStream&) {
    char* const end = const_cast<char*>(OTX::reading::plainRunEnd(is.src_));
    if (is.dst_ != is.src_) {
        // Behind an escape the decoded text stands before the run: the run moves back to it.
        const std::size_t length = static_cast<std::size_t>(end - is.src_);
        std::memmove(is.dst_, is.src_, length);
        is.dst_ += length;
    } else {
        is.dst_ = end;
    }
    is.src_ = end;
}

}  // namespace rapidjson
#endif

namespace OTX::reading {

// One reader per thread, so that the stack it copies strings into is reused from one text to
// the next instead of grown afresh each time; kept up to this size (every thread that parses
// holds one), made anew past it.
constexpr size_t MaxKeptReaderStack = size_t{4} << 20;

struct ThreadReader {
    TrackingAllocator allocator;
    std::optional<Reader> reader;

    Reader& get() {
        if (!reader || allocator.largest() > MaxKeptReaderStack) {
            reader.reset();
            allocator = TrackingAllocator();
            reader.emplace(&allocator);
        }
        return *reader;
    }
};

// Parsing up to the text's first NUL byte, wherever that is.
constexpr size_t UntilNul = SIZE_MAX;

inline bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The reader's verdict on text[0, size), which it read up to end: true when that is one whole
// JSON value, else the message in error.
template <class Handler, class Char>
bool verdict(const rapidjson::ParseResult& r, const Handler& handler, const Char* text, size_t end, size_t size,
             std::string& error) {
    if (r.IsError()) {
        if (handler.tooDeep())
            error = errorText(r.Offset(),
                              ("Nesting deeper than " + std::to_string(OTX::MaxJSONDepth) + " levels.").c_str());
        else if (handler.numberTooBig())
            error = errorText(r.Offset(), rapidjson::GetParseError_En(rapidjson::kParseErrorNumberTooBig));
        else
            error = errorText(r.Offset(), rapidjson::GetParseError_En(r.Code()));
        return false;
    }
    while (end < size && isJsonSpace(text[end])) ++end;
    if (size == UntilNul ? text[end] != 0 : end != size) {
        error = errorText(end, rapidjson::GetParseError_En(rapidjson::kParseErrorDocumentRootNotSingular));
        return false;
    }
    return true;
}

constexpr unsigned ReadFlags =
    rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseStopWhenDoneFlag;
constexpr unsigned InPlaceReadFlags = ReadFlags | rapidjson::kParseInsituFlag;

}  // namespace OTX::reading

// The reader's strings and keys, copied and in place, decoded by decodeString in place of
// RapidJSON's own loop. They stand in for it under exactly these flags: the readers parse with
// ReadFlags, or InPlaceReadFlags in place.
namespace rapidjson {

template <>
template <>
RAPIDJSON_FORCEINLINE inline void OTX::reading::Reader::ParseStringToStream<OTX::reading::ReadFlags, UTF8<>, UTF8<>>(
    StringStream& is, StackStream<char>& os) {
    OTX::reading::decodeString(
        is, os, [](StringStream& in, StackStream<char>& out) { ScanCopyUnescapedString(in, out); },
        [this](ParseErrorCode code, std::size_t offset) { SetParseError(code, offset); });
}

template <>
template <>
RAPIDJSON_FORCEINLINE inline void
OTX::reading::Reader::ParseStringToStream<OTX::reading::InPlaceReadFlags, UTF8<>, UTF8<>>(InsituStringStream& is,
                                                                                          InsituStringStream& os) {
    OTX::reading::decodeString(
        is, os, [](InsituStringStream& in, InsituStringStream& out) { ScanCopyUnescapedString(in, out); },
        [this](ParseErrorCode code, std::size_t offset) { SetParseError(code, offset); });
}

}  // namespace rapidjson

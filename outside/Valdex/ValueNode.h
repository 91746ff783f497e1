#pragma once
// The payload behind a COtxValue handle (inside the library only).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <variant>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "outside/Valdex/COtxValue.h"

struct OtxExceptionData {
    int code = 0;
    std::string text;
};

struct COtxValue::Node {
    // Alternatives in the order of kindTypes below.
    using Payload =
        std::variant<bool, int64_t, double, std::string, OTX::Bytes, OTX::ValueList, OTX::ValueMap, OtxExceptionData>;

    template <class T>
    Node(std::in_place_t, T&& value) : payload(std::forward<T>(value)) {}
    // A clone: the same content with a count of its own, shareable, no cached text.
    Node(const Node& other) : payload(other.payload) {}
    Node& operator=(const Node&) = delete;
    // From the thread's kept blocks where it has one (NodeBlocks.cpp).
    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size) noexcept;
    ~Node() {
        for (auto& t : text) delete t.load(std::memory_order_relaxed);
    }

    OTX::ValueType type() const noexcept {
        static constexpr OTX::ValueType kindTypes[] = {OTX::BooleanType, OTX::IntegerType,   OTX::FloatType,
                                                       OTX::StringType,  OTX::ByteFieldType, OTX::ListType,
                                                       OTX::MapType,     OTX::ExceptionType};
        return kindTypes[payload.index()];
    }

    // Cached text form (what()), one per OTX-JSON flag since handles sharing this payload may
    // differ in it; made once, dropped when the payload is handed out mutable.
    const std::string& cachedText(const COtxValue& owner);
    void dropText() {
        for (auto& t : text) delete t.exchange(nullptr, std::memory_order_acq_rel);
    }

    std::atomic<uint32_t> refs{1};
    bool shareable = true;                                // false once a mutable reference was handed out
    bool immortal = false;                                // the two shared Boolean payloads, never freed
    std::atomic<std::string*> text[2]{nullptr, nullptr};  // [owner.IsOTXJSON()]
    Payload payload;
};

// The library's own reach into a handle.
struct OtxValueAccess {
    static const COtxValue::Node* node(const COtxValue& v) noexcept { return v.node_; }
    static void adopt(COtxValue& v, COtxValue::Node* node) noexcept { v.node_ = node; }
    static void appendJSON(const COtxValue& v, std::string& out) { v.appendJSON(out, false); }
    static void appendJSON(const COtxValue& v, std::string& out, bool otx) { v.appendJSON(out, otx); }
    static void appendText(const COtxValue& v, std::string& out) { v.appendText(out); }
};

namespace OTX::detail {

COtxValue::Node* sharedBool(bool value);
// Integers from 0 below SharedInts share one payload each, made once.
inline constexpr int64_t SharedInts = 256;
COtxValue::Node* sharedInt(int64_t value);
void release(COtxValue::Node* node) noexcept;
// The shortest text that reads back as the same double, with ".0" added when it would read
// back as an integer; "null" for NaN and infinities (JSON has no form for them).
void appendFloat(std::string& out, double value);
void appendHex(std::string& out, const OTX::Bytes& bytes);
// A JSON string literal: escapes '"', '\' and control characters, every other byte as it is.
void appendJSONString(std::string& out, const char* text, size_t size);
// The same without the quotes: each byte escaped on its own, so that a text escaped in pieces
// reads the same as escaped whole.
void appendJSONEscaped(std::string& out, const char* text, size_t size);
// The same literal as it reads inside another JSON string: its quotes and escapes escaped again.
void appendJSONStringInString(std::string& out, const char* text, size_t size);

// True when none of the eight bytes at p needs an escape in a JSON string.
inline bool plainJSONBytes8(const char* p) {
    constexpr uint64_t ones = 0x0101010101010101ull;
    constexpr uint64_t highs = 0x8080808080808080ull;
    uint64_t w;
    std::memcpy(&w, p, 8);
    const uint64_t control = (w - ones * 0x20) & ~w;
    const uint64_t quote = ((w ^ (ones * '"')) - ones) & ~(w ^ (ones * '"'));
    const uint64_t backslash = ((w ^ (ones * '\\')) - ones) & ~(w ^ (ones * '\\'));
    return ((control | quote | backslash) & highs) == 0;
}

// How many of the n bytes at p need no escape in a JSON string before the first that does:
// sixteen at a time where SSE2 is there, then eight at a time, then one by one.
inline size_t plainJSONRun(const char* p, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), lastControl = _mm_set1_epi8(0x1F);
    for (; n - i >= 16; i += 16) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(w, lastControl), w);
        const __m128i special =
            _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(w, quote), _mm_cmpeq_epi8(w, backslash)));
        if (const int mask = _mm_movemask_epi8(special)) return i + static_cast<size_t>(__builtin_ctz(mask));
    }
#endif
    while (n - i >= 8 && plainJSONBytes8(p + i)) i += 8;
    for (; i < n; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        if (c < 0x20 || c == '"' || c == '\\') break;
    }
    return i;
}

}  // namespace OTX::detail

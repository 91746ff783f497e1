// JSON text of values: compact, maps in key order, strings escaped only where JSON demands.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "outside/Valdex/OtxJson.h"
#include "outside/Valdex/ValueNode.h"

namespace OTX::detail {

namespace {

// 0: byte passes; otherwise the letter after '\' ('u' for \u00XX).
constexpr auto kEscapes = [] {
    struct Table {
        char e[256] = {};
    } t;
    for (int c = 0; c < 0x20; ++c) t.e[c] = 'u';
    t.e[0x08] = 'b';
    t.e[0x0C] = 'f';
    t.e[0x0A] = 'n';
    t.e[0x0D] = 'r';
    t.e[0x09] = 't';
    t.e[0x22] = '"';
    t.e[0x5C] = '\\';
    return t;
}();

constexpr char kHex[] = "0123456789ABCDEF";

// Text written through a pointer into a string: room is made ahead in steps (the string grows,
// its new bytes zeroed once), and the string's length is set to what was written when the sink
// goes.
class Sink {
public:
    explicit Sink(std::string& out) : out_(out), used_(out.size()) {}
    ~Sink() { out_.resize(used_); }
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    // Where at least n more bytes may be written; commit() takes those written.
    char* room(std::size_t n) {
        if (out_.size() - used_ < n) out_.resize(std::max({used_ + n, 2 * out_.size(), std::size_t{256}}));
        return out_.data() + used_;
    }
    void commit(const char* end) { used_ = static_cast<std::size_t>(end - out_.data()); }
    std::size_t size() const { return used_; }

    Sink& operator+=(char c) {
        *room(1) = c;
        ++used_;
        return *this;
    }
    Sink& operator+=(std::string_view text) {
        std::memcpy(room(text.size()), text.data(), text.size());
        used_ += text.size();
        return *this;
    }
    void append(const char* begin, const char* end) {
        *this += std::string_view(begin, static_cast<std::size_t>(end - begin));
    }

private:
    std::string& out_;
    std::size_t used_;
};

void writeStringInString(Sink& out, const char* text, size_t size) {
    // Bytes of text escaped at a time: room is made for each block as if all were control
    // characters, at most seven bytes each.
    constexpr size_t Block = 4096;
    constexpr size_t MaxCost = 7;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    char* d = out.room(4 + std::min(size, Block) * MaxCost);
    *d++ = '\\';
    *d++ = '"';
    for (size_t i = 0; i < size;) {
        const size_t end = std::min(size, i + Block);
        if (i > 0) {
            out.commit(d);
            d = out.room(2 + (end - i) * MaxCost);
        }
        while (i < end) {
            const size_t run = plainJSONRun(text + i, end - i);
            std::memcpy(d, text + i, run);
            d += run;
            i += run;
            if (i == end) break;
            // The escape's backslash is escaped, and so is the quote or backslash it stands for.
            const char e = kEscapes.e[p[i]];
            *d++ = '\\';
            *d++ = '\\';
            if (e == '"' || e == '\\') *d++ = '\\';
            *d++ = e;
            if (e == 'u') {
                *d++ = '0';
                *d++ = '0';
                *d++ = kHex[p[i] >> 4];
                *d++ = kHex[p[i] & 15];
            }
            ++i;
        }
    }
    *d++ = '\\';
    *d++ = '"';
    out.commit(d);
}

}  // namespace

void appendJSONString(std::string& out, const char* text, size_t size) {
    out += '"';
    appendJSONEscaped(out, text, size);
    out += '"';
}

void appendJSONEscaped(std::string& out, const char* text, size_t size) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    size_t run = 0;  // start of the bytes not yet copied
    for (size_t i = 0; i < size; ++i) {
        i += plainJSONRun(text + i, size - i);
        if (i == size) break;
        char e = kEscapes.e[p[i]];
        if (!e) continue;
        out.append(text + run, i - run);
        run = i + 1;
        out += '\\';
        out += e;
        if (e == 'u') {
            out += "00";
            out += kHex[p[i] >> 4];
            out += kHex[p[i] & 15];
        }
    }
    out.append(text + run, size - run);
}

void appendJSONStringInString(std::string& out, const char* text, size_t size) {
    Sink sink(out);
    writeStringInString(sink, text, size);
}

namespace {

template <class Out>
void appendFloatTo(Out& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    std::string_view digits(buf, size_t(r.ptr - buf));
    out += digits;
    if (digits.find_first_of(".e") == std::string_view::npos) out += ".0";
}

template <class Out>
void appendHexTo(Out& out, const Bytes& bytes) {
    for (uint8_t b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
}

}  // namespace

void appendFloat(std::string& out, double value) { appendFloatTo(out, value); }
void appendHex(std::string& out, const Bytes& bytes) { appendHexTo(out, bytes); }

}  // namespace OTX::detail

namespace {

using OTX::detail::appendJSONString;
using OTX::detail::Sink;

// What the text is written to: the string itself, or inside a string through a sink.
template <bool InString>
using Output = std::conditional_t<InString, Sink, std::string>;

// Thrown once text written inside a string would pass its limit.
struct PastLimit {};

// Inside a string: the quote, written with a backslash.
template <bool InString>
void quote(Output<InString>& out) {
    if constexpr (InString) out += '\\';
    out += '"';
}

// A literal piece of JSON text whose only characters to escape are its quotes.
template <bool InString>
void literal(Output<InString>& out, std::string_view text) {
    if constexpr (!InString) {
        out += text;
    } else {
        for (const char c : text) {
            if (c == '"') out += '\\';
            out += c;
        }
    }
}

// Inside a string: throws PastLimit once out is longer than end.
template <bool InString>
void checkLimit(const Output<InString>& out, std::size_t end) {
    if constexpr (InString) {
        if (out.size() > end) throw PastLimit{};
    }
}

template <bool InString>
void string(Output<InString>& out, const std::string& text, std::size_t end) {
    if constexpr (InString) {
        // Its quotes and bytes at least: a text that cannot fit is not escaped first.
        if (text.size() + 4 > end - std::min(end, out.size())) throw PastLimit{};
        OTX::detail::writeStringInString(out, text.data(), text.size());
        checkLimit<InString>(out, end);
    } else {
        appendJSONString(out, text.data(), text.size());
    }
}

// Writes JSON text, or with InString that text as it reads inside a JSON string literal, there
// no longer than end.
template <bool InString>
void writeValue(Output<InString>& out, const COtxValue& v, bool otx, std::size_t end) {
    otx = otx || v.IsOTXJSON();
    const COtxValue::Node* node = OtxValueAccess::node(v);
    if (!node) {
        out += "null";
        return;
    }
    switch (node->payload.index()) {
        case 0:
            out += std::get<bool>(node->payload) ? "true" : "false";
            break;
        case 1: {
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, std::get<int64_t>(node->payload));
            out.append(buf, r.ptr);
            break;
        }
        case 2:
            OTX::detail::appendFloatTo(out, std::get<double>(node->payload));
            break;
        case 3:
            string<InString>(out, std::get<std::string>(node->payload), end);
            break;
        case 4:
            if (otx) literal<InString>(out, "{\"ByteField\":");
            quote<InString>(out);
            OTX::detail::appendHexTo(out, std::get<OTX::Bytes>(node->payload));
            quote<InString>(out);
            if (otx) out += '}';
            break;
        case 5: {
            out += '[';
            bool first = true;
            for (const auto& item : std::get<OTX::ValueList>(node->payload)) {
                if (!first) out += ',';
                first = false;
                writeValue<InString>(out, item, otx, end);
                checkLimit<InString>(out, end);
            }
            out += ']';
            break;
        }
        case 6: {
            out += '{';
            bool first = true;
            for (const auto& [key, item] : std::get<OTX::ValueMap>(node->payload)) {
                if (!first) out += ',';
                first = false;
                // JSON keys are strings: a key of another type is written as its text form.
                if (key.Type() == OTX::StringType) {
                    string<InString>(out, key.String(), end);
                } else {
                    std::string text;
                    OtxValueAccess::appendText(key, text);
                    string<InString>(out, text, end);
                }
                out += ':';
                writeValue<InString>(out, item, otx, end);
                checkLimit<InString>(out, end);
            }
            out += '}';
            break;
        }
        default: {
            const auto& e = std::get<OtxExceptionData>(node->payload);
            if (otx) {
                literal<InString>(out, "{\"Exception\":{\"code\":");
                out += std::to_string(e.code);
                literal<InString>(out, ",\"text\":");
            }
            string<InString>(out, e.text, end);
            if (otx) out += "}}";
            break;
        }
    }
}

}  // namespace

void COtxValue::appendJSON(std::string& out, bool otx) const { writeValue<false>(out, *this, otx, 0); }

bool OTX::AppendJSONInString(const COtxValue& value, std::string& out, std::size_t limit) {
    const std::size_t start = out.size();
    try {
        bool fits = false;
        {
            Sink sink(out);
            writeValue<true>(sink, value, false, start + std::min(limit, SIZE_MAX - start));
            fits = sink.size() - start <= limit;
        }
        if (fits) return true;
    } catch (const PastLimit&) {
    }
    out.resize(start);
    return false;
}

COtxValue COtxValue::ToJSON() const {
    std::string text;
    appendJSON(text, false);
    return COtxString(std::move(text));
}

COtxValue OTX::ToJSON(const COtxValue& value) { return value.ToJSON(); }

void OTX::AppendJSON(const COtxValue& value, std::string& out) { OtxValueAccess::appendJSON(value, out); }

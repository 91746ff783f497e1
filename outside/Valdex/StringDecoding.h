#pragma once
// The decoding of a JSON string's text for the library's reader (inside the library only). As
// RapidJSON's own, except that an escaped surrogate without its partner decodes as U+FFFD: a
// page's string may hold one (a character cut in two), and its JSON text then writes it as an
// escape such as \ud800, which the grammar allows. A high surrogate pairs only with an escaped
// low one right after it; a low one alone, or a high one followed by anything else, is one
// U+FFFD each, and what follows is read as it comes.
#include <cstddef>

#include <rapidjson/encodings.h>
#include <rapidjson/error/error.h>
#include <rapidjson/rapidjson.h>

namespace OTX::reading {

// Four hexadecimal digits at p (stopping at a 0 byte); -1 when they are not.
inline long hex4(const char* p) {
    long value = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = p[i];
        value <<= 4;
        if (c >= '0' && c <= '9')
            value += c - '0';
        else if (c >= 'a' && c <= 'f')
            value += c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            value += c - 'A' + 10;
        else
            return -1;
    }
    return value;
}

// The byte that a one-letter escape stands for; 0 for a letter that is none.
inline char escaped(char letter) {
    switch (letter) {
        case '"':
            return '"';
        case '\\':
            return '\\';
        case '/':
            return '/';
        case 'b':
            return '\b';
        case 'f':
            return '\f';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        default:
            return 0;
    }
}

constexpr unsigned ReplacementCharacter = 0xFFFD;

inline bool isHighSurrogate(long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool isLowSurrogate(long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Decodes the string at is, just behind its opening quote, into os up to and with its closing
// quote, which becomes a 0 byte. scan(is, os) copies a plain run (or nothing); fail(code, offset)
// notes an error, after which nothing more is read. The escapes are read at the stream's read
// position src_ (RapidJSON's StringStream and InsituStringStream), which a 0 byte ends.
template <class InputStream, class OutputStream, class Scan, class Fail>
RAPIDJSON_FORCEINLINE inline void decodeString(InputStream& is, OutputStream& os, Scan&& scan, Fail&& fail) {
    using rapidjson::UTF8;
    for (;;) {
        scan(is, os);
        const char c = is.Peek();
        if (c == '\\') {
            const std::size_t escapeOffset = is.Tell();  // errors name the backslash
            is.Take();
            const char e = is.Peek();
            if (e == 'u') {
                is.Take();
                long unit = hex4(is.src_);
                if (unit < 0) return fail(rapidjson::kParseErrorStringUnicodeEscapeInvalidHex, escapeOffset);
                is.src_ += 4;
                if (isHighSurrogate(unit)) {
                    const char* next = is.src_;
                    const long low = next[0] == '\\' && next[1] == 'u' ? hex4(next + 2) : -1;
                    if (isLowSurrogate(low)) {
                        is.src_ += 6;
                        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                    } else {
                        unit = ReplacementCharacter;
                    }
                } else if (isLowSurrogate(unit)) {
                    unit = ReplacementCharacter;
                }
                UTF8<>::Encode(os, static_cast<unsigned>(unit));
            } else if (const char decoded = escaped(e)) {
                is.Take();
                os.Put(decoded);
            } else {
                return fail(rapidjson::kParseErrorStringEscapeInvalid, escapeOffset);
            }
        } else if (c == '"') {
            is.Take();
            os.Put('\0');
            return;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            return fail(
                c == '\0' ? rapidjson::kParseErrorStringMissQuotationMark : rapidjson::kParseErrorStringEscapeInvalid,
                is.Tell());
        } else {
            os.Put(is.Take());
        }
    }
}

}  // namespace OTX::reading

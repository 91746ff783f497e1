#pragma once
// Text as a script string literal: in double quotes, with '"', '\', the control characters,
// U+2028 and U+2029 escaped, so it can stand anywhere in script code (and reads as JSON too).
// The literal is always well-formed UTF-8: an ill-formed byte of text becomes U+FFFD (the script
// engine refuses code that is not UTF-8); every well-formed text reads back exactly.
#include <string>
#include <string_view>

#include "platform/text/Utf8.h"

namespace vorm::text {

inline std::string scriptString(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string literal;
    literal.reserve(text.size() + text.size() / 8 + 2);
    literal += '"';
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            literal += '\\';
            literal += static_cast<char>(c);
            ++i;
        } else if (c < 0x20 || c == 0x7f) {
            literal += "\\u00";
            literal += hex[c >> 4];
            literal += hex[c & 15];
            ++i;
        } else if (c < 0x80) {
            literal += static_cast<char>(c);
            ++i;
        } else if (const std::size_t length = utf8CharLength(text.substr(i)); length == 0) {
            literal += "\\ufffd";
            ++i;
        } else {
            const std::string_view character = text.substr(i, length);
            if (character == "\xE2\x80\xA8")
                literal += "\\u2028";
            else if (character == "\xE2\x80\xA9")
                literal += "\\u2029";
            else
                literal.append(character);
            i += length;
        }
    }
    literal += '"';
    return literal;
}

}  // namespace vorm::text

/*
 * Maps arbitrary UTF-8 names to single path components and back, and matches names against
 * wildcard patterns. Encoding keeps a small ASCII set and writes other bytes as % and two
 * upper-case hex digits. Decoding encodes its result again and accepts only an exact match, so
 * each name has one spelling on disk.
 */
#include "outside/VormFileStore/StoreNames.h"

#include <stdexcept>

#include "platform/text/Utf8.h"

namespace Vorm::Fs {
namespace {

// Leaves room for the store's own prefixes within NAME_MAX (255).
constexpr size_t MaxComponent = 240;

bool plain(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;  // lower case is not what EncodeStoreName writes
}

}  // namespace

std::string EncodeStoreName(const std::string& name) {
    // A lone % cannot come from another name, since a literal % is written as %25.
    if (name.empty()) return "%";
    if (!vorm::text::isValidUtf8(name))
        throw std::runtime_error("Name is not UTF-8: " + vorm::text::validUtf8(vorm::text::utf8Prefix(name, 64)));
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        // A dot is escaped only in front: .a becomes %2Ea while a.b stays. This also keeps . and
        // .. from being written as they are.
        if (plain(c) && !(i == 0 && c == '.')) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    // The limit applies to the encoded form: 80 escaped bytes just fit, 81 do not.
    if (out.size() > MaxComponent)
        throw std::runtime_error("Name too long for the file store: " + std::string(vorm::text::utf8Prefix(name, 64)) +
                                 "...");
    return out;
}

std::optional<std::string> DecodeStoreName(const std::string& component) {
    if (component == "%") return std::string();
    if (component.empty() || component.size() > MaxComponent) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < component.size(); ++i) {
        if (component[i] != '%') {
            out += component[i];
            continue;
        }
        // Both digits must be present: a%4 is refused, a%41 passes this check.
        if (i + 2 >= component.size()) return std::nullopt;
        const int hi = hexValue(component[i + 1]);
        const int lo = hexValue(component[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    // Only the canonical spelling of a UTF-8 name names a stored file; that spelling is never
    // shorter than the name, so a name whose spelling would be too long is not one either.
    if (out.empty() || out.size() > MaxComponent || !vorm::text::isValidUtf8(out)) return std::nullopt;
    try {
        // %41 decodes to A, but A is written plainly, so the component is refused.
        if (EncodeStoreName(out) != component) return std::nullopt;
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
    return out;
}

bool MatchesPattern(const std::string& pattern, const std::string& text) {
    // star and mark remember the last * and where its match ends; on a mismatch that * takes one
    // more byte. For a*c and abcc it grows from nothing to b, then bc, and the final c matches.
    size_t p = 0, t = 0, star = std::string::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (star != std::string::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace Vorm::Fs

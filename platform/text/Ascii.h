/*
 * Shifts letters by their distance in the ASCII table, without regard to the locale. Bytes of
 * UTF-8 characters beyond ASCII pass unchanged, so "Ü" and "ü" differ even in the comparisons
 * without case.
 */
#pragma once
// Case folding and comparison of ASCII letters; every other byte stays as it is.
#include <algorithm>
#include <string>
#include <string_view>

namespace vorm::text {

inline char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string upperCase(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), upper);
    return out;
}

inline std::string lowerCase(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

inline bool equalsNoCase(std::string_view a, std::string_view b) {
    // Sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return upper(x) == upper(y); });
}

inline bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    // The size check keeps short texts out; an empty prefix matches any text.
    return s.size() >= prefix.size() && equalsNoCase(s.substr(0, prefix.size()), prefix);
}

}  // namespace vorm::text

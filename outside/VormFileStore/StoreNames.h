#pragma once
// File and category names as folder entries. Every name becomes exactly one safe path component:
// bytes other than letters, digits, '_', '-' and '.' are written as %XX, as is a leading '.', and
// the empty name is "%". So "..", "/", "\" and NUL can neither leave the cache folder nor clash
// with the store's own entries (which begin with '.'), and every name decodes back exactly.
#include <optional>
#include <string>

namespace Vorm::Fs {

// Throws std::runtime_error when the name is not UTF-8 (a peer could not name the file again) or
// the component would exceed the file system's name length.
std::string EncodeStoreName(const std::string& name);
// nullopt for an entry that EncodeStoreName does not make; never throws.
std::optional<std::string> DecodeStoreName(const std::string& component);
// '*' matches any run of bytes, '?' one byte; every other byte itself.
bool MatchesPattern(const std::string& pattern, const std::string& text);

}  // namespace Vorm::Fs

#pragma once
// Splitting of texts, file names and URLs.
#include <set>
#include <string>
#include <vector>

namespace VormUtil {

// Splits the text (up to its first NUL) at every separator character; n separators give n + 1
// parts, empty ones included.
std::vector<std::string> split(const std::string& text, const std::set<char>& separators);
std::vector<std::string> split(const std::string& text, char separator);

// At the last "." of the whole text: base before it, extension after it, true. Without a ".":
// base = path, extension untouched, false.
bool splitExtension(const std::string& path, std::string& base, std::string& extension);

// Splits "scheme://host/folder/file?query" into the lower-case scheme with "://", the host and
// folder each ending in "/", and the file without the query. False (outputs untouched) without
// "://".
bool parseUrl(const std::string& url, std::string& scheme, std::string& host, std::string& folder, std::string& file);

}  // namespace VormUtil

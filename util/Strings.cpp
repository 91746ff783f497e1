/*
 * Cuts texts at separators, at the last dot or at the marks of a URL. split returns its parts,
 * while the other two write to the caller's strings and report by their result whether the mark
 * they need was there.
 */
#include "util/Strings.h"

#include <cstring>

#include "platform/text/Ascii.h"

namespace VormUtil {

std::vector<std::string> split(const std::string& text, const std::set<char>& separators) {
    // Starting with one empty part means the result is never empty: "" gives {""}, and "a/" gives
    // {"a", ""}.
    std::vector<std::string> parts(1);
    for (const char c : std::string(text.c_str())) {
        if (separators.count(c))
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

std::vector<std::string> split(const std::string& text, char separator) {
    return split(text, std::set<char>{separator});
}

bool splitExtension(const std::string& path, std::string& base, std::string& extension) {
    // Folders are searched too: "a.b/c" gives base "a" and extension "b/c".
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) {
        base = path;
        return false;
    }
    base = path.substr(0, dot);
    extension = path.substr(dot + 1);
    return true;
}

bool parseUrl(const std::string& url, std::string& scheme, std::string& host, std::string& folder, std::string& file) {
    const size_t p = url.find("://");
    if (p == std::string::npos) return false;
    const size_t rest = p + 3;
    scheme = vorm::text::lowerCase(std::string_view(url).substr(0, rest));

    const size_t s = url.find('/', rest);
    if (s != std::string::npos) {
        host = url.substr(rest, s - rest + 1);
        const size_t l = url.rfind('/');
        if (l > s) folder = url.substr(s + 1, l - s - 1);
        // A file right after the host ("scheme://host/file") is still the file.
        file = url.substr(l + 1);
    } else {
        file = url.substr(rest);
    }
    if (!host.empty() && host.back() != '/') host += '/';
    if (!folder.empty() && folder.back() != '/') folder += '/';
    if (folder.find(':') != std::string::npos) host.clear();
    const size_t query = file.find('?');
    if (query != std::string::npos) file.erase(query);
    return true;
}

}  // namespace VormUtil

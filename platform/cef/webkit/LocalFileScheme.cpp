/*
 * Translates addresses between the file: form and the layer's own scheme by swapping the prefix,
 * and extracts the local path from a file address.
 */
#include "platform/cef/webkit/LocalFileScheme.h"

#include <glib.h>

namespace {

constexpr std::string_view FilePrefix = "file:";

std::string replacePrefix(const std::string& url, std::string_view from, std::string_view to) {
    if (url.size() < from.size() || g_ascii_strncasecmp(url.c_str(), from.data(), from.size()) != 0) return url;
    return std::string(to) + url.substr(from.size());
}

std::string schemePrefix() { return std::string(CefLocalFileScheme) + ":"; }

}  // namespace

std::string CefToLocalFileSchemeUrl(const std::string& url) { return replacePrefix(url, FilePrefix, schemePrefix()); }

std::string CefFromLocalFileSchemeUrl(const std::string& url) { return replacePrefix(url, schemePrefix(), FilePrefix); }

std::string CefFilePathOfUrl(const std::string& fileUrl) {
    // Cut before decoding, so an escaped "%3F" stays part of the file name.
    const std::string bare = fileUrl.substr(0, fileUrl.find_first_of("?#"));
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(bare.c_str(), &host, nullptr);
    const bool local = !host || !*host || g_ascii_strcasecmp(host, "localhost") == 0;
    std::string result = path && local ? path : "";
    g_free(path);
    g_free(host);
    return result;
}

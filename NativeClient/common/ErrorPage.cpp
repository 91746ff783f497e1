/*
 * Builds the error page's address and recognises it again. IsUrl derives its comparison text from
 * Url, so both follow the same encoding of the path.
 */
#include "NativeClient/common/ErrorPage.h"

#include <glib.h>

#include "platform/cef/CefApp.h"

namespace {

constexpr const char* ErrorPageFile = "/resources/www/VormNativeClientSplashScreenFailed.html";

}  // namespace

namespace ErrorPage {

std::string Url(int code) {
    const std::string file = CefGetProgramDirectory() + ErrorPageFile;
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    // Falls back to the unescaped path if GLib cannot convert it.
    std::string url = uri ? uri : "file://" + file;
    g_free(uri);
    return url + "?code=" + std::to_string(code);
}

bool IsUrl(const std::string& url) {
    static const std::string page = [] {
        std::string address = Url(0);
        address.erase(address.find("?code="));
        return address;
    }();
    // The character after the page's name must start a query or fragment, so "Failed.html.bak"
    // does not match.
    return url.compare(0, page.size(), page) == 0 &&
           (url.size() == page.size() || url[page.size()] == '?' || url[page.size()] == '#');
}

}  // namespace ErrorPage

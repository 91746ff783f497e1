#pragma once
// The error page, a file beside the program: the browser process shows it for a failed load, the
// render process gives it the page objects.
#include <string>

namespace ErrorPage {

// The page's address for a code: a file URL of the page beside the program, "?code=N".
std::string Url(int code);
// Whether url is the error page, with any query or fragment.
bool IsUrl(const std::string& url);

}  // namespace ErrorPage

/*
 * Checks the renaming of file addresses to the layer's own scheme and back, and the path taken
 * from a file address. Both renamings must leave addresses of other schemes as they are.
 */
#include "platform/cef/webkit/LocalFileScheme.h"

#include <gtest/gtest.h>

namespace {

TEST(LocalFileScheme, FileAddressesTravelUnderTheLayersSchemeAndComeBack) {
    struct Case {
        std::string file;
        std::string local;
    };
    const Case cases[] = {
        {"file:///opt/vorm/resources/www/page.html?code=-102",
         "vorm-local-file:///opt/vorm/resources/www/page.html?code=-102"},
        {"FILE:///a%20b/c.html#top", "vorm-local-file:///a%20b/c.html#top"},
        {"file:", "vorm-local-file:"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CefToLocalFileSchemeUrl(c.file), c.local) << c.file;
        EXPECT_EQ(CefFromLocalFileSchemeUrl(c.local),
                  c.file.substr(0, 5) == "FILE:" ? "file:" + c.file.substr(5) : c.file);
    }
    for (const std::string other :
         {"http://host/file:x", "https://host/", "about:blank", "", "fil", "vorm-local-filex:/a"}) {
        // "fil" is shorter than the scheme, and "vorm-local-filex:" only begins like the layer's;
        // a loose prefix test would catch it.
        EXPECT_EQ(CefToLocalFileSchemeUrl(other), other);
        EXPECT_EQ(CefFromLocalFileSchemeUrl(other), other);
    }
}

TEST(LocalFileScheme, FilePathOfAnAddressDropsQueryAndFragment) {
    EXPECT_EQ(CefFilePathOfUrl("file:///opt/vorm/page.html?code=404"), "/opt/vorm/page.html");
    // Escapes are decoded only after the query is cut off, so "%3F" stays in the path as a "?".
    EXPECT_EQ(CefFilePathOfUrl("file:///a%20b/c%3F.html#part"), "/a b/c?.html");
    EXPECT_EQ(CefFilePathOfUrl("file:///a/../b"), "/a/../b");  // served only when granted as written
    EXPECT_EQ(CefFilePathOfUrl("file://localhost/a"), "/a");
    // A host other than localhost, a relative path or another scheme gives an empty path.
    for (const char* none : {"http://host/page.html", "vorm-local-file:///a", "file://remote/a", "", "file:relative"})
        EXPECT_EQ(CefFilePathOfUrl(none), "") << none;
}

}  // namespace

/*
 * Checks the string helpers with tables of inputs and expected results: splitting at separators,
 * cutting off an extension and taking a URL apart. The last two return whether they found what
 * they look for and deliver the pieces through reference parameters. The tests fill these
 * beforehand, because some outputs keep their old content and callers can see that.
 */
#include "util/Strings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

using Parts = std::vector<std::string>;

TEST(StringsTest, SplitKeepsEveryPart) {
    struct Case {
        std::string text;
        char separator;
        Parts parts;
    };
    const Case cases[] = {
        {"a//b/", '/', {"a", "", "b", ""}},
        {"", '/', {""}},
        {"/x", '/', {"", "x"}},
        {"abc", '/', {"abc"}},
        {"800,600", ',', {"800", "600"}},
        {",", ',', {"", ""}},
        {std::string("a/b\0c/d", 7), '/', {"a", "b"}},  // stops at the first NUL
    };
    for (const auto& c : cases) {
        const Parts parts = VormUtil::split(c.text, c.separator);
        EXPECT_EQ(parts, c.parts) << c.text;
        // Counts separators only up to the first NUL, where split stops too. "a/b", NUL, "c/d"
        // therefore has one separator and two parts.
        const auto separators = std::count(c.text.c_str(), c.text.c_str() + std::strlen(c.text.c_str()), c.separator);
        EXPECT_EQ(parts.size(), static_cast<size_t>(separators) + 1) << c.text;
    }
    // Either character of the set separates, and the two backslashes in a row give an empty part
    // between them.
    EXPECT_EQ(VormUtil::split("C:\\a/b\\\\c", {'/', '\\'}), (Parts{"C:", "a", "b", "", "c"}));
    // With no separators the whole text is a single part.
    EXPECT_EQ(VormUtil::split("abc", std::set<char>{}), (Parts{"abc"}));
}

TEST(StringsTest, SplitExtensionAtTheLastDot) {
    struct Case {
        const char* path;
        bool found;
        const char* base;
        const char* extension;
    };
    const Case cases[] = {
        {"archive", false, "archive", "untouched"},
        {"f.txt", true, "f", "txt"},
        {"a.b.c", true, "a.b", "c"},
        {"dir.old/file", true, "dir", "old/file"},
        {".hidden", true, "", "hidden"},
        {"end.", true, "end", ""},
        {"", false, "", "untouched"},
    };
    for (const auto& c : cases) {
        // Without a dot, base is overwritten with the whole path while extension keeps its
        // content; the two start values tell these apart.
        std::string base = "old", extension = "untouched";
        EXPECT_EQ(VormUtil::splitExtension(c.path, base, extension), c.found) << c.path;
        EXPECT_EQ(base, c.base) << c.path;
        EXPECT_EQ(extension, c.extension) << c.path;
    }
}

TEST(StringsTest, ParseUrl) {
    struct Case {
        const char* url;
        const char* scheme;
        const char* host;
        const char* folder;
        const char* file;
    };
    const Case cases[] = {
        {"ftp://server/a/b/f.txt?x=1", "ftp://", "server/", "a/b/", "f.txt"},
        {"file:///C:/dir/f.otx", "file://", "", "C:/dir/", "f.otx"},
        {"inline://name", "inline://", "", "", "name"},
        {"INLINE://name?part=1", "inline://", "", "", "name"},
        {"FTP://Host/f", "ftp://", "Host/", "", "f"},
        {"http://host/", "http://", "host/", "", ""},
        {"inline://", "inline://", "", "", ""},
    };
    for (const auto& c : cases) {
        // New strings for every case, because a URL without a slash after the scheme leaves host
        // and folder as they were and would show the previous case's values.
        std::string scheme, host, folder, file;
        ASSERT_TRUE(VormUtil::parseUrl(c.url, scheme, host, folder, file)) << c.url;
        EXPECT_EQ(scheme, c.scheme) << c.url;
        EXPECT_EQ(host, c.host) << c.url;
        EXPECT_EQ(folder, c.folder) << c.url;
        EXPECT_EQ(file, c.file) << c.url;
    }
}

TEST(StringsTest, ParseUrlWithoutSchemeLeavesOutputsAlone) {
    std::string scheme = "s", host = "h/", folder = "d/", file = "f";
    EXPECT_FALSE(VormUtil::parseUrl("C:\\dir\\file.txt", scheme, host, folder, file));
    // One slash after the colon is not enough; the scheme must end in "://".
    EXPECT_FALSE(VormUtil::parseUrl("inline:/x", scheme, host, folder, file));
    // Joining all four shows at once that neither failed call changed any of them.
    EXPECT_EQ(scheme + host + folder + file, "sh/d/f");

    // Without a "/" after "://", host and folder keep what they held (with their "/").
    host = "keep";
    folder = "";
    EXPECT_TRUE(VormUtil::parseUrl("inline://data.bin", scheme, host, folder, file));
    // The old host got the slash it lacked: "keep" became "keep/".
    EXPECT_EQ(host, "keep/");
    EXPECT_EQ(file, "data.bin");
}

}  // namespace

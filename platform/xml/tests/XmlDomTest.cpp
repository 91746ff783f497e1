// UTF-8 conversion and the DOM readers.
#include <string>

#include <gtest/gtest.h>

#include "platform/xml/XmlDom.h"
#include "platform/xml/XmlParser.h"

using namespace vorm::xml;

namespace {

TEST(XmlDom, Utf8RoundTrip) {
    const std::string texts[] = {
        "",
        "plain ascii",
        "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F",   // 2-byte forms
        "\xE2\x82\xAC \xEF\xBF\xBD",          // 3-byte forms, U+FFFD itself
        "\xF0\x9F\x94\xA7 \xF4\x8F\xBF\xBF",  // surrogate pairs up to U+10FFFF
    };
    for (const auto& text : texts) {
        // Parentheses and braces both name a temporary here, because it is an argument. The trip
        // goes UTF-8 to UTF-16 and back, so any loss in either direction shows as a difference.
        SCOPED_TRACE(text);
        EXPECT_EQ(toUtf8(XmlCh(text)), text);
    }
    // Two conversions that err alike would still pass the round trip, so the UTF-16 form is pinned
    // too: F0 9F 94 A7 is U+1F527, stored as the pair D83D DD27.
    EXPECT_EQ(std::u16string(XmlCh("\xF0\x9F\x94\xA7").get()), u"\U0001F527");
}

TEST(XmlDom, InvalidUtf8IsRefused) {
    const std::string bad[] = {
        "\x80",              // stray continuation byte
        "\xC3",              // cut short at the end
        "\xC3\x28",          // bad continuation
        "\xC0\xAF",          // overlong '/'
        "\xE0\x80\xAF",      // overlong, 3 bytes
        "\xED\xA0\x80",      // a surrogate
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "\xF8\x88\x80\x80\x80",
    };
    for (const auto& text : bad) {
        SCOPED_TRACE(testing::PrintToString(text));
        // Braces keep this an expression. As a statement, XmlCh(text) would declare a new variable
        // named text.
        EXPECT_THROW(XmlCh{text}, std::runtime_error);
    }
}

TEST(XmlDom, UnpairedSurrogatesBecomeReplacementCharacters) {
    const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00, 0};
    // 0xD800 is followed by 'b' and not by a low surrogate, and 0xDC00 has no high one before it,
    // so each becomes EF BF BD. The literal is split because a 'b' straight after \xBD would be
    // read as another hex digit.
    EXPECT_EQ(toUtf8(lone),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
    EXPECT_EQ(toUtf8(nullptr), "");
}

TEST(XmlDom, ReadersFindAttributesChildrenAndText) {
    const XmlDocument doc = XmlParser().parseMemory(
        "<u:spec xmlns:u=\"urn:u\" version=\"2\" empty=\"\">"
        "  <!-- not text -->"
        "  <unit name=\"m\">metre</unit>"
        "  <group><unit name=\"km\"/>in <b>group</b><![CDATA[ <raw> ]]></group>"
        "  <u:unit name=\"s\">second</u:unit>"
        "</u:spec>");
    const auto* root = doc.root();
    EXPECT_EQ(nodeName(root), "spec");
    EXPECT_TRUE(isElement(root, "spec"));
    EXPECT_FALSE(isElement(root, "unit"));
    EXPECT_FALSE(isElement(nullptr, "spec"));

    EXPECT_EQ(attribute(root, "version"), "2");
    EXPECT_EQ(attribute(root, "empty"), "");
    EXPECT_EQ(attribute(root, "missing"), std::nullopt);
    EXPECT_EQ(attributeOr(root, "missing", "dflt"), "dflt");
    EXPECT_EQ(attributeOr(root, "version", "dflt"), "2");

    // Direct children only: unit, group and u:unit. The unit inside group is not counted.
    EXPECT_EQ(childElements(root).size(), 3u);
    const auto units = childElements(root, "unit");  // local names: the prefixed one too
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(attribute(units[0], "name"), "m");
    EXPECT_EQ(attribute(units[1], "name"), "s");
    EXPECT_EQ(firstChildElement(root, "group"), childElements(root)[1]);
    EXPECT_EQ(firstChildElement(root, "none"), nullptr);

    EXPECT_EQ(childText(root, "unit"), "metre");
    // Text is joined from descendants and CDATA in document order and is not trimmed: "in " +
    // "group" + " <raw> ".
    EXPECT_EQ(childText(root, "group"), "in group <raw> ");
    EXPECT_EQ(childText(root, "none"), std::nullopt);
    // An element without text gives an empty string, while a missing child gives nullopt above.
    EXPECT_EQ(textOf(firstChildElement(firstChildElement(root, "group"), "unit")), "");
}

}  // namespace

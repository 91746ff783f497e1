// Reading unit specification files: the example fixture, display-name choice and invalid files.
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "outside/ValdexUnits/UnitSpecification.h"

using OTX::UnitSpecification;

namespace {

// The result owns everything the look-ups point to. Tests that keep such a pointer first store the
// result in a variable.
std::shared_ptr<const UnitSpecification> parse(const std::string& text) {
    std::istringstream in(text);
    return UnitSpecification::Parse(in);
}

// Units come first, so that the groups can refer to them. Empty arguments give empty sections,
// which are valid, so each case spells out only the part it tests.
std::string wrap(const std::string& units, const std::string& groups) {
    return "<UnitSpec><Units>" + units + "</Units><CountryGroups>" + groups + "</CountryGroups></UnitSpec>";
}

TEST(UnitSpecification, ReadsTheExampleFile) {
    std::ifstream in(VALDEXUNITS_TEST_DATA "/UnitSpec.xml", std::ios::binary);
    ASSERT_TRUE(in);
    const auto spec = UnitSpecification::Parse(in);
    ASSERT_EQ(spec->Units().size(), 11u);
    const auto* km = spec->FindUnit("km");
    // Fatal, because the next lines dereference the pointer.
    ASSERT_NE(km, nullptr);
    EXPECT_EQ(km->factor, 1000.0);
    EXPECT_EQ(km->offset, 0.0);
    EXPECT_EQ(spec->FindUnit("degC")->factor, 1.0);
    // Exact comparison works here: the parsed text and the literal round to the same nearest
    // double.
    EXPECT_EQ(spec->FindUnit("degC")->offset, 273.15);
    EXPECT_EQ(spec->FindUnit("ft"), nullptr);

    // The checks by index pin the file order; the look-ups by name would pass in any order.
    ASSERT_EQ(spec->CountryGroups().size(), 3u);
    EXPECT_EQ(spec->CountryGroups()[0].name, "EU");
    EXPECT_EQ(spec->CountryGroups()[2].name, "UK");
    const auto* na = spec->FindCountryGroup("NA");
    ASSERT_NE(na, nullptr);
    // Compares the whole list, so a missing, extra or reordered unit fails.
    EXPECT_EQ(na->units, (std::vector<std::string>{"mi", "degF", "psi", "gal"}));
    EXPECT_EQ(na->displayName("fr"), "Am\xC3\xA9rique du Nord");
    EXPECT_EQ(spec->FindCountryGroup("na"), nullptr);  // names compare exactly
}

TEST(UnitSpecification, EmptyAndNamespacedFilesAreValid) {
    EXPECT_TRUE(parse("<UnitSpec/>")->CountryGroups().empty());
    // The s: prefix is ignored because elements match by local name. Blanks around the factor are
    // dropped before parsing, so " 2.5e1 " reads as 25, while the blanks in the name " x " stay.
    const auto spec = parse(
        "<s:UnitSpec xmlns:s=\"urn:vorm:units\"><s:Units><s:Unit name=\" x \" factor=\" 2.5e1 \"/>"
        "</s:Units><s:CountryGroups><s:CountryGroup name=\"G\"/></s:CountryGroups></s:UnitSpec>");
    ASSERT_NE(spec->FindUnit(" x "), nullptr);  // names are taken as written
    EXPECT_EQ(spec->FindUnit(" x ")->factor, 25.0);
    ASSERT_NE(spec->FindCountryGroup("G"), nullptr);
    // Without any display name the last fallback applies, which is the group's own name.
    EXPECT_EQ(spec->FindCountryGroup("G")->displayName("de"), "G");
}

TEST(UnitSpecification, DisplayNameFallsBackStepByStep) {
    // The three groups end at different steps: "full" has a default name, "noDefault" falls back
    // to its first entry and "bare" to its own name. The literal is split after \xA7 because the
    // following "a" is a hex digit and would be read as part of the escape. The line breaks around
    // Default test the trimming.
    const auto spec = parse(wrap("",
                                 "<CountryGroup name=\"full\"><DisplayName lang=\"de-DE\">Deutsch</DisplayName>"
                                 "<DisplayName lang=\"fr\">Fran\xC3\xA7"
                                 "ais</DisplayName>"
                                 "<DisplayName>\n   Default  \n</DisplayName></CountryGroup>"
                                 "<CountryGroup name=\"noDefault\"><DisplayName lang=\"en\">First</DisplayName>"
                                 "<DisplayName lang=\"es\">Second</DisplayName></CountryGroup>"
                                 "<CountryGroup name=\"bare\"/>"));
    // An empty language skips both language passes, so "full" gives its default and "noDefault"
    // its first name. "de_AT" has no exact entry; both it and "de-DE" shorten to "de". "it" and
    // "pt" match nothing and show the two fallbacks after that.
    const struct {
        const char* group;
        const char* language;
        const char* expected;
    } cases[] = {
        {"full", "", "Default"},
        {"full", "de-DE", "Deutsch"},
        {"full", "DE-de", "Deutsch"},  // without case
        {"full", "de", "Deutsch"},     // same primary language
        {"full", "de_AT", "Deutsch"},
        {"full", "fr-CA",
         "Fran\xC3\xA7"
         "ais"},
        {"full", "it", "Default"},
        {"noDefault", "", "First"},
        {"noDefault", "es", "Second"},
        {"noDefault", "pt", "First"},
        {"bare", "en", "bare"},
    };
    for (const auto& c : cases) {
        // Names the group and language in a failure, since all rows share the one check below.
        SCOPED_TRACE(std::string(c.group) + " / " + c.language);
        EXPECT_EQ(spec->FindCountryGroup(c.group)->displayName(c.language), c.expected);
    }
}

TEST(UnitSpecification, InvalidFilesAreRefusedWithTheReason) {
    // One valid unit, used alone where the fault lies in a group, and doubled to get a duplicate
    // name.
    const std::string m = "<Unit name=\"m\"/>";
    // Each message is only a part of the expected error, so a row can leave out the path or the
    // column. The rows for numbers fail for different reasons: "1e400" is out of range, "nan"
    // parses but is not finite, "1,5" leaves characters over, and an empty factor is not the same
    // as an absent one. The languages "de" and "DE" clash because case is ignored, and two names
    // without lang clash as two defaults. In the last row the refusal comes from the XML helper,
    // not from the checks on elements.
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"<Units/>", "Invalid unit specification: Units: the document element is not UnitSpec"},
        {"<UnitSpec>\n<Units>\n</Unit>", "Invalid unit specification: line 3, column "},
        {"", "Invalid unit specification: "},
        {"<UnitSpec><Units/><Units/></UnitSpec>", "UnitSpec/Units: unexpected element Units"},
        {"<UnitSpec><Groups/></UnitSpec>", "unexpected element Groups"},
        {wrap("<Unit/>", ""), "UnitSpec/Units/Unit: Unit without a name"},
        {wrap("<Unit name=\"\"/>", ""), "Unit without a name"},
        {wrap("<Units/>", ""), "unexpected element Units"},
        {wrap(m + m, ""), "unit \"m\" is defined twice"},
        {wrap("<Unit name=\"m\" factor=\"abc\"/>", ""), "bad factor \"abc\""},
        {wrap("<Unit name=\"m\" factor=\"1e400\"/>", ""), "bad factor \"1e400\""},
        {wrap("<Unit name=\"m\" factor=\"nan\"/>", ""), "bad factor \"nan\""},
        {wrap("<Unit name=\"m\" factor=\"\"/>", ""), "bad factor \"\""},
        {wrap("<Unit name=\"m\" factor=\"0\"/>", ""), "unit \"m\" has the factor 0"},
        {wrap("<Unit name=\"m\" offset=\"1,5\"/>", ""), "bad offset \"1,5\""},
        {wrap(m, "<CountryGroup name=\"G\"/><CountryGroup name=\"G\"/>"), "country group \"G\" is defined twice"},
        {wrap(m, "<CountryGroup name=\"G\"><UseUnit name=\"ft\"/></CountryGroup>"),
         "UnitSpec/CountryGroups/CountryGroup[G]/UseUnit: country group \"G\" uses the unknown "
         "unit \"ft\""},
        {wrap(m,
              "<CountryGroup name=\"G\"><UseUnit name=\"m\"/><UseUnit name=\"m\"/>"
              "</CountryGroup>"),
         "uses unit \"m\" twice"},
        {wrap(m,
              "<CountryGroup name=\"G\"><DisplayName lang=\"de\">a</DisplayName>"
              "<DisplayName lang=\"DE\">b</DisplayName></CountryGroup>"),
         "two display names for language \"DE\""},
        {wrap(m,
              "<CountryGroup name=\"G\"><DisplayName>a</DisplayName>"
              "<DisplayName>b</DisplayName></CountryGroup>"),
         "two display names for language \"\""},
        {wrap(m, "<CountryGroup name=\"G\"><Unit name=\"x\"/></CountryGroup>"), "unexpected element Unit"},
        {"<!DOCTYPE UnitSpec [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
         "<UnitSpec><CountryGroups><CountryGroup name=\"G\"><DisplayName>&x;</DisplayName>"
         "</CountryGroup></CountryGroups></UnitSpec>",
         "external entity not allowed"},
    };
    // One loop covers XML faults and content faults, because Parse reports both with the same
    // exception type.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            parse(c.text);
            // Reached only if parse did not throw. It records the failure without ending the test,
            // so the remaining rows still run.
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            // Looks for the message anywhere in the text, and prints the real one on a mismatch.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            // rfind with position 0 can match only at the start, so this checks that the prefix
            // opens the message.
            EXPECT_EQ(std::string(e.what()).rfind("Invalid unit specification: ", 0), 0u) << e.what();
        }
    }
}

}  // namespace

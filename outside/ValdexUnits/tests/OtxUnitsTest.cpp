// The process-wide unit specification: initialise, country groups per language, selection,
// and failed replacements that keep the old state.
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "outside/ValdexUnits/OtxUnits.h"

namespace {

void initialiseText(const std::string& text) {
    std::istringstream in(text);
    OTX::Initialise(in);
}

// Compares whole results as one text, so the order of groups and units is tested as well as their
// content.
std::string groupsJson(const std::string& language) {
    return OTX::GetCountryGroups(COtxString(language)).ToJSON().String();
}

const std::string kExampleDefault = R"([{"displayName":"Europe","name":"EU","units":["km","degC","kPa","l"]},)"
                                    R"({"displayName":"North America","name":"NA","units":["mi","degF","psi","gal"]},)"
                                    R"({"displayName":"United Kingdom","name":"UK","units":["mi","degC","psi","l"]}])";

class OtxUnits : public testing::Test {
protected:
    // The state is process-wide: start every test from an empty specification, which also
    // clears the selection.
    void SetUp() override {
        initialiseText("<UnitSpec/>");
        // A fatal failure in SetUp keeps the test body from running on leftover state.
        ASSERT_EQ(OTX::GetCountryGroup(), COtxString(""));
    }

    // Returns void because ASSERT_TRUE needs that. A failed ASSERT leaves only this helper, and
    // the calling test goes on.
    static void initialiseExample() {
        std::ifstream in(VALDEXUNITS_TEST_DATA "/UnitSpec.xml", std::ios::binary);
        ASSERT_TRUE(in);
        OTX::Initialise(in);
    }
};

TEST_F(OtxUnits, EmptySpecificationHasNoGroups) {
    EXPECT_EQ(groupsJson(""), "[]");
    // With no groups the look-up finds nothing, so the selection stays empty instead of taking an
    // unknown name.
    OTX::SetCountryGroup(COtxString("EU"));
    EXPECT_EQ(OTX::GetCountryGroup(), COtxString(""));
}

TEST_F(OtxUnits, GroupsPerLanguage) {
    initialiseExample();
    EXPECT_EQ(groupsJson(""), kExampleDefault);
    EXPECT_EQ(groupsJson("en"), kExampleDefault);
    // The two UTF-8 bytes of the umlaut stand in an ordinary literal, because a raw string would
    // keep the backslashes as text.
    EXPECT_EQ(groupsJson("de"), R"([{"displayName":"Europa","name":"EU","units":["km","degC","kPa","l"]},)"
                                R"({"displayName":"Nordamerika","name":"NA","units":["mi","degF","psi","gal"]},)"
                                R"({"displayName":"Vereinigtes K)"
                                "\xC3\xB6"
                                R"(nigreich","name":"UK",)"
                                R"("units":["mi","degC","psi","l"]}])");
    // For "fr-CA" the second group gives its French name, while the third gives the same text as
    // its default.
    const COtxValue groups = OTX::GetCountryGroups(COtxString("fr-CA"));
    ASSERT_EQ(groups.Type(), OTX::ListType);
    ASSERT_EQ(groups.List().size(), 3u);
    EXPECT_EQ(groups.List()[1].Map().at(COtxString("displayName")), COtxString("Am\xC3\xA9rique du Nord"));
    EXPECT_EQ(groups.List()[2].Map().at(COtxString("displayName")), COtxString("United Kingdom"));
}

TEST_F(OtxUnits, SelectAndSelectUnknownKeepsTheOld) {
    initialiseExample();
    EXPECT_EQ(OTX::GetCountryGroup(), COtxString(""));
    OTX::SetCountryGroup(COtxString("NA"));
    EXPECT_EQ(OTX::GetCountryGroup(), COtxString("NA"));
    // An empty name does not clear the selection, "na" fails because case counts, and "NA " fails
    // because names are not trimmed.
    for (const char* unknown : {"XX", "", "na", "NA "}) {
        SCOPED_TRACE(unknown);
        OTX::SetCountryGroup(COtxString(unknown));
        EXPECT_EQ(OTX::GetCountryGroup(), COtxString("NA"));
    }
    OTX::SetCountryGroup(COtxString("UK"));
    EXPECT_EQ(OTX::GetCountryGroup(), COtxString("UK"));
}

TEST_F(OtxUnits, WrongValueTypesThrowTheLibrarysErrorAndChangeNothing) {
    initialiseExample();
    OTX::SetCountryGroup(COtxString("EU"));
    // The string access throws before any state is touched, so the selection made above must
    // survive all three calls.
    EXPECT_THROW(OTX::GetCountryGroups(COtxInt(1)), COtxException);
    EXPECT_THROW(OTX::GetCountryGroups(COtxValue()), COtxException);
    EXPECT_THROW(OTX::SetCountryGroup(COtxList()), COtxException);
    EXPECT_EQ(OTX::GetCountryGroup(), COtxString("EU"));
}

TEST_F(OtxUnits, BrokenFileKeepsTheOldSpecificationAndSelection) {
    initialiseExample();
    OTX::SetCountryGroup(COtxString("UK"));
    // The inputs fail at different stages: the first two are not complete XML, the third uses a
    // unit although its text defines none, and the last has the wrong document element.
    const std::string broken[] = {
        "",
        "<UnitSpec><Units>",  // cut short
        "<UnitSpec><CountryGroups><CountryGroup name=\"EU\"><UseUnit name=\"ft\"/>"
        "</CountryGroup></CountryGroups></UnitSpec>",
        "<Other/>",
    };
    // The old state is checked after each input, so a partial change shows up beside the text that
    // caused it.
    for (const auto& text : broken) {
        SCOPED_TRACE(text);
        EXPECT_THROW(initialiseText(text), std::runtime_error);
        EXPECT_EQ(groupsJson(""), kExampleDefault);
        EXPECT_EQ(OTX::GetCountryGroup(), COtxString("UK"));
    }
    // The text itself is valid, so only the stream's bad state can cause the exception.
    std::istringstream failing("<UnitSpec/>");
    failing.setstate(std::ios::badbit);
    EXPECT_THROW(OTX::Initialise(failing), std::runtime_error);
    EXPECT_EQ(groupsJson(""), kExampleDefault);
}

TEST_F(OtxUnits, ReplacementKeepsTheSelectionOnlyWhenTheGroupRemains) {
    initialiseExample();
    OTX::SetCountryGroup(COtxString("NA"));
    // This NA has no display names and no units. It therefore shows its own name and an empty
    // list, which proves that nothing of the old NA is carried over.
    initialiseText(
        "<UnitSpec><CountryGroups><CountryGroup name=\"NA\"/><CountryGroup name=\"JP\"/>"
        "</CountryGroups></UnitSpec>");
    EXPECT_EQ(OTX::GetCountryGroup(), COtxString("NA"));
    EXPECT_EQ(groupsJson(""), R"([{"displayName":"NA","name":"NA","units":[]},)"
                              R"({"displayName":"JP","name":"JP","units":[]}])");
    // The selection is held by name, not by pointer into a specification, so it survives a second
    // replacement too.
    initialiseExample();
    EXPECT_EQ(OTX::GetCountryGroup(), COtxString("NA"));
    // NA is gone here, so Initialise clears the selection; it does not move to JP.
    initialiseText(
        "<UnitSpec><CountryGroups><CountryGroup name=\"JP\"/></CountryGroups>"
        "</UnitSpec>");
    EXPECT_EQ(OTX::GetCountryGroup(), COtxString(""));
}

// Three threads read and select while the main thread swaps two specifications. A result that
// equals neither expected text would be a mixture of both.
TEST_F(OtxUnits, ReadersSeeOneWholeSpecificationWhileItIsReplaced) {
    const std::string other = "<UnitSpec><CountryGroups><CountryGroup name=\"NA\"/></CountryGroups></UnitSpec>";
    const std::string otherJson = R"([{"displayName":"NA","name":"NA","units":[]}])";
    initialiseExample();
    std::atomic<bool> stop{false};
    // The readers only count mismatches; the main thread makes the single check after they have
    // ended.
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            while (!stop) {
                const std::string json = groupsJson("");
                if (json != kExampleDefault && json != otherJson) ++bad;
                // NA is a group of both specifications, so this call is valid whichever one is in
                // use, and a swap has no reason to clear it.
                OTX::SetCountryGroup(COtxString("NA"));
                const std::string selected = OTX::GetCountryGroup().String();
                if (selected != "NA" && !selected.empty()) ++bad;
            }
        });
    // Even rounds install the small specification and odd rounds the example, giving 100 swaps to
    // each.
    for (int i = 0; i < 200; ++i) {
        if (i % 2 == 0)
            initialiseText(other);
        else
            initialiseExample();
    }
    // Must come before the joins, since the readers loop until they see it.
    stop = true;
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(bad, 0);
}

}  // namespace

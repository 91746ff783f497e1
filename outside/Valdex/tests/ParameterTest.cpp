/*
 * Checks looking up named members of an envelope map and the component's own version record. One
 * table of keys and wanted types runs through both key forms of GetParameter, and each row either
 * finds the member or expects a code and message. The optional lookup is then tried with present,
 * absent and wrongly typed members, and with values that are not maps.
 */
#include <gtest/gtest.h>

#include "outside/Valdex/Valdex.h"

namespace {

COtxValue S(const char* s) { return COtxString(s); }

const COtxValue kEnvelope =
    COtxMap({{S("id"), COtxInt(7, 2)}, {S("part"), COtxInt(1, 2)}, {S("data"), S("{}")}, {S("none"), COtxValue()}});

TEST(ParameterTest, GetParameterChecksPresenceAndType) {
    const struct {
        const char* key;
        // 0 accepts a member of whatever type, even the empty value under "none".
        int type;
        int error;  // 0: found
        const char* message;
    } cases[] = {
        {"id", OTX::IntegerType, 0, ""},
        {"id", 0, 0, ""},
        {"data", OTX::StringType, 0, ""},
        {"none", 0, 0, ""},
        {"none", OTX::StringType, OTX::ErrorParameterType, "Parameter \"none\" has type Empty, expected String"},
        {"data", OTX::IntegerType, OTX::ErrorParameterType, "Parameter \"data\" has type String, expected Integer"},
        {"totalParts", OTX::IntegerType, OTX::ErrorMissingParameter, "Missing parameter \"totalParts\""},
        {"Id", 0, OTX::ErrorMissingParameter, "Missing parameter \"Id\""},
    };
    for (const auto& c : cases) {
        for (const bool valueKey : {false, true}) {
            try {
                const COtxValue member = valueKey ? OTX::GetParameter(kEnvelope, S(c.key), c.type)
                                                  : OTX::GetParameter(kEnvelope, c.key, c.type);
                // Reached only when the lookup returned, so a row that expects an error fails here
                // if nothing was thrown.
                EXPECT_EQ(c.error, 0) << c.key;
                EXPECT_EQ(member, kEnvelope.Map().at(S(c.key)));
            } catch (const COtxException& e) {
                EXPECT_EQ(e.Code(), c.error) << c.key;
                EXPECT_EQ(e.Exception(), c.message);
            }
        }
    }
}

TEST(ParameterTest, OptionalParameterFallsBackOnlyWhenAbsent) {
    EXPECT_EQ(OTX::GetOptionalParameter(kEnvelope, "parameters", COtxMap(), 0), COtxMap());
    // The fallback's own type sets no demand: with type 0 the integer 7 comes back although the
    // fallback is a map.
    EXPECT_EQ(OTX::GetOptionalParameter(kEnvelope, "id", COtxMap(), 0), COtxInt(7, 2));
    EXPECT_EQ(OTX::GetOptionalParameter(kEnvelope, S("part"), COtxInt(0, 2), OTX::IntegerType), COtxInt(1, 2));
    EXPECT_THROW(OTX::GetOptionalParameter(kEnvelope, "data", COtxMap(), OTX::MapType), COtxException);
}

TEST(ParameterTest, LookupInAValueThatIsNotAMapThrows) {
    for (const COtxValue& notMap : {COtxValue(), COtxValue(S("text")), COtxValue(COtxList({S("id")}))}) {
        try {
            OTX::GetOptionalParameter(notMap, "id", COtxValue(), 0);
            ADD_FAILURE() << notMap.ToJSON().String();
        } catch (const COtxException& e) {
            EXPECT_EQ(e.Code(), OTX::ErrorParameterType);
            EXPECT_NE(e.Exception().find("not of a Map"), std::string::npos);
        }
        // Here the exception's class is left open, as long as it derives from std::exception.
        EXPECT_THROW(OTX::GetParameter(notMap, "id", 0), std::exception);
    }
}

TEST(ParameterTest, VersionRecord) {
    EXPECT_EQ(OTX::GetComponentName(), "Valdex");
    EXPECT_FALSE(OTX::GetComponentVersion().empty());
    // Compares lengths only, 19 characters, so the date itself may change from build to build.
    EXPECT_EQ(OTX::GetComponentDate().size(), std::string("2024/05/06 10:00:00").size());
    // Equal addresses show that both calls return a reference to one lasting object, not to a
    // temporary.
    EXPECT_EQ(&OTX::GetComponentName(), &OTX::GetComponentName());
}

}  // namespace

// The "Context" and "Persistence" controllers of the running VormRuntime, inline and from files
// uploaded with "Load".
#include <gtest/gtest.h>

#include "RuntimeLibrary/tests/MapOf.h"
#include "RuntimeLibrary/tests/e2e/TransferFixture.h"
#include "outside/Valdex/Valdex.h"

using vormtest::mapOf;
using vormtest::TransferE2e;

namespace {

COtxValue json(const std::string& text) { return OTX::FromJSON(text); }

TEST_F(TransferE2e, ContextUpdatesInlineAsTextAndFromTheStore) {
    EXPECT_EQ(answer("ClearContext"), "");
    EXPECT_EQ(answer("UpdateContext", mapOf({{"data", json(R"({"a":1})")}})), "");
    EXPECT_EQ(answer("UpdateContext", mapOf({{"data", COtxString(R"({"b":2})")}})), "");
    EXPECT_EQ(answer("UpdateContext", mapOf({{"c", COtxBool(true)}})), "");
    load("ctx.json", "CONTEXT", R"({"d":"from file"})", 7);
    EXPECT_EQ(answer("UpdateContext", mapOf({{"fileName", COtxString("ctx.json")},
                                             {"fileType", COtxString("CONTEXT")},
                                             {"fileCache", COtxString("external")}})),
              "");
    for (const COtxValue& refused :
         {mapOf({{"data", json("[1,2]")}}), mapOf({{"data", COtxString("{")}}),
          mapOf({{"fileName", COtxString("missing")}, {"fileType", COtxString("CONTEXT")}})}) {
        EXPECT_EQ(typeOf(call("UpdateContext", refused)), "Fail") << refused.ToJSON().String();
    }
    EXPECT_EQ(
        answer("UpdateContext", mapOf({{"fileName", COtxString("missing")}, {"fileType", COtxString("CONTEXT")}})),
        "Fail: File not found: missing (category CONTEXT)");
    EXPECT_EQ(answer("ClearContext"), "");
}

TEST_F(TransferE2e, PersistenceIsReplacedReadAndCleared) {
    EXPECT_EQ(valueOf(call("GetPersistence")), COtxMap());
    // Every value type that JSON carries, and byte fields in the OTX form.
    const char* values = R"({"bool":true,"int":-7,"text":"t","float":2.5,"list":[1,"x",[]],"map":{"k":{"n":null}}})";
    EXPECT_EQ(answer("SetPersistence", mapOf({{"data", json(values)}})), "");
    EXPECT_EQ(valueOf(call("GetPersistence")), json(values));

    // Without "data" the parameter map itself; "data" as JSON text.
    EXPECT_EQ(answer("SetPersistence", mapOf({{"only", COtxInt(1)}})), "");
    EXPECT_EQ(valueOf(call("GetPersistence")), json(R"({"only":1})"));
    EXPECT_EQ(answer("SetPersistence", mapOf({{"data", COtxString(values)}})), "");
    EXPECT_EQ(valueOf(call("GetPersistence")), json(values));

    // From a stored file.
    load("values.json", "PERSISTENCE", R"({"stored":[true,false]})", 5);
    EXPECT_EQ(answer("SetPersistence",
                     mapOf({{"fileName", COtxString("values.json")}, {"fileType", COtxString("PERSISTENCE")}})),
              "");
    EXPECT_EQ(valueOf(call("GetPersistence")), json(R"({"stored":[true,false]})"));

    // Failures keep the values.
    EXPECT_EQ(answer("SetPersistence", mapOf({{"data", json("[1]")}})).rfind("Fail: Invalid Parameters: ", 0), 0u);
    EXPECT_EQ(answer("SetPersistence", mapOf({{"data", COtxString("{x")}})).rfind("Fail: Invalid Parameters: ", 0), 0u);
    EXPECT_EQ(answer("SetPersistence", mapOf({{"fileName", COtxString("none")}})),
              "Fail: Invalid Parameters: File not found: none (category )");
    EXPECT_EQ(valueOf(call("GetPersistence")), json(R"({"stored":[true,false]})"));

    EXPECT_EQ(answer("ClearPersistence"), "");
    EXPECT_EQ(valueOf(call("GetPersistence")), COtxMap());
    EXPECT_EQ(answer("getpersistence"), "Fail: Unsupported request: getpersistence");
}

}  // namespace

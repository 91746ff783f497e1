// The "Context" and "Persistence" controllers of the running VormRuntime, inline and from files
// uploaded with "Load".
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "RuntimeLibrary/tests/MapOf.h"
#include "RuntimeLibrary/tests/e2e/TransferFixture.h"
#include "outside/Valdex/Valdex.h"

using vormtest::mapOf;
using vormtest::TransferE2e;

namespace {

COtxValue json(const std::string& text) { return OTX::FromJSON(text); }

// A request's text as the web client relays a page's: envelopes of at most 524288 bytes of it,
// under an envelope id apart from the requester's.
void sendText(vormtest::RuntimeProcess& runtime, const std::string& text, long long envelopeId) {
    constexpr std::size_t Piece = 524288;
    const long long parts = static_cast<long long>((text.size() + Piece - 1) / Piece);
    for (long long k = 0; k < parts; ++k) {
        const COtxValue envelope = mapOf({{"id", COtxInt(envelopeId)},
                                          {"part", COtxInt(k + 1)},
                                          {"totalParts", COtxInt(parts)},
                                          {"data", COtxString(text.substr(std::size_t(k) * Piece, Piece))}});
        runtime.sendFrame(envelope.ToJSON().String());
    }
}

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

// A page's string cut inside a character holds a lone surrogate, which its JSON text writes as an
// escape: each reads as U+FFFD, in one envelope and in several, and the runtime serves on.
TEST_F(TransferE2e, UnpairedSurrogatesFromAPageReadAsReplacementCharacters) {
    const std::string fffd = "\xEF\xBF\xBD";
    const long long single = nextId_++;
    sendText(
        *runtime_,
        R"({"request":"SetPersistence","id":)" + std::to_string(single) + R"(,"parameters":{"data":{"k":"a\ud800b"}}})",
        1000001);
    EXPECT_EQ(typeOf(runtime_->finalResponse(single)), "Success");
    EXPECT_EQ(valueOf(call("GetPersistence")), mapOf({{"k", COtxString("a" + fffd + "b")}}));

    const std::string big(600000, 'x');
    const long long joined = nextId_++;
    sendText(*runtime_,
             R"({"request":"SetPersistence","id":)" + std::to_string(joined) + R"(,"parameters":{"data":{"big":")" +
                 big + R"(","\udc00k":"\ud83d\ude00\ud800","t":"\uDBFFz"}}})",
             1000002);
    EXPECT_EQ(typeOf(runtime_->finalResponse(joined)), "Success");
    EXPECT_EQ(valueOf(call("GetPersistence")),
              COtxMap(OTX::ValueMap{{COtxString("big"), COtxString(big)},
                                    {COtxString(fffd + "k"), COtxString("\xF0\x9F\x98\x80" + fffd)},
                                    {COtxString("t"), COtxString(fffd + "z")}}));
    EXPECT_TRUE(runtime_->responsesOf(0).empty());

    // Text that is not JSON is still refused, and the runtime still serves.
    const long long refused = nextId_++;
    sendText(*runtime_,
             R"({"request":"SetPersistence","id":)" + std::to_string(refused) +
                 R"(,"parameters":{"data":"\ud800\u12"}})" + std::string(600000, ' '),
             1000003);
    EXPECT_GE(runtime_->waitFor(
                  [](const COtxValue& r) { return OTX::GetOptionalParameter(r, "id", COtxValue(), 0) == COtxInt(0); }),
              0);
    EXPECT_EQ(answer("ClearPersistence"), "");
    EXPECT_EQ(valueOf(call("GetPersistence")), COtxMap());
}

}  // namespace

// Every frame the running VormRuntime writes is UTF-8, whatever names and texts reach it: long
// non-ASCII names, stray entries in a cache folder, log entries cut inside a character and
// request names that are not UTF-8.
#include <gtest/gtest.h>

#include <fstream>

#include "RuntimeLibrary/tests/MapOf.h"
#include "RuntimeLibrary/tests/e2e/TransferFixture.h"
#include "outside/Valdex/Valdex.h"
#include "platform/text/Utf8.h"

namespace fs = std::filesystem;
using vormtest::mapOf;
using vormtest::TransferE2e;

namespace {

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

const std::string eAcute = "\xC3\xA9";
const std::string replacement = "\xEF\xBF\xBD";

class Utf8Answers : public TransferE2e {
protected:
    // The text of a final response: its value as text, or "Fail: " + text.
    std::string check(const std::string& request, const COtxValue& parameters) {
        const std::string text = answer(request, parameters);
        EXPECT_TRUE(vorm::text::isValidUtf8(text)) << request << ": " << text;
        return text;
    }
};

TEST_F(Utf8Answers, EveryAnswerFrameIsUtf8) {
    const std::string longName = "a" + repeated(eAcute, 100);      // its refusal quotes a start of it
    const std::string storedName = repeated(eAcute, 30) + ".otx";  // long, but a stored name
    const auto file = [](const std::string& name) {
        return mapOf({{"URL", COtxString("inline://h/x")},
                      {"fileName", COtxString(name)},
                      {"fileType", COtxString("OTX")},
                      {"value", COtxString("eA==")},
                      {"first", COtxBool(true)},
                      {"last", COtxBool(true)}});
    };
    EXPECT_EQ(check("Load", file(longName)).rfind("Fail: Name too long for the file store: a" + eAcute, 0), 0u);
    EXPECT_EQ(check("Load", file(storedName)), storedName);
    EXPECT_EQ(check("Load", file("\xFF"
                                 "bad.otx")),
              "Fail: Name is not UTF-8: " + replacement + "bad.otx");

    // Entries that no stored name makes: raw bytes too long to spell, and a spelled name that is
    // not UTF-8. The listing skips them.
    const fs::path folder = cacheFolder("external") / "OTX";
    std::ofstream(folder / (repeated(eAcute, 41) + ".txt")) << "stray";
    std::ofstream(folder / "%FF") << "stray";
    const COtxValue listed = valueOf(call("ListFiles", mapOf({{"fileType", COtxString("OTX")}})));
    ASSERT_EQ(listed.Type(), OTX::ListType) << listed.ToString().String();
    ASSERT_EQ(listed.List().size(), 1u) << listed.ToJSON().String();
    EXPECT_EQ(OTX::GetParameter(listed.List()[0], "fileName", 0).String(), storedName);
    EXPECT_EQ(check("GetMetaData", mapOf({{"fileName", COtxString(storedName)}, {"fileType", COtxString("OTX")}}))
                  .rfind("{", 0),
              0u);

    // The skipped entries are logged.
    const long long logId = nextId_++;
    runtime_->request("GetLog", logId,
                      mapOf({{"subSystem", COtxString("APP")},
                             {"logLength", COtxInt(-1)},
                             {"logEntries", COtxInt(1000)},
                             {"clear", COtxBool(false)}}));
    EXPECT_EQ(typeOf(runtime_->finalResponse(logId)), "Success");
    std::string log;
    for (const COtxValue& r : runtime_->responsesOf(logId)) log += valueOf(r).ToString().String();
    EXPECT_NE(log.find("Skipped entry " + (folder / "%FF").string() + ": not a stored name"), std::string::npos) << log;

    // Log entries holding the names above, cut at every length around them.
    for (int length = 1; length <= 160; ++length)
        check("GetLog", mapOf({{"subSystem", COtxString("APP")},
                               {"logEntries", COtxInt(1000)},
                               {"logLength", COtxInt(length)},
                               {"clear", COtxBool(false)}}));

    // A request name that is not UTF-8 comes back with U+FFFD.
    const COtxValue response = call("Get\xFF", COtxMap());
    EXPECT_EQ(typeOf(response), "Fail");
    EXPECT_EQ(OTX::GetParameter(response, "response", 0).String(), "Get" + replacement);

    EXPECT_EQ(runtime_->framesNotUtf8(), 0u);
}

}  // namespace

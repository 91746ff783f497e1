// The page's "fileContent" becomes the dealer tool's exchange file: whatever the bytes, action 1
// leaves exactly their CR LF form in "%temp%\Harlund\KYD_FENK_ExchangeData.xml" and action 0
// removes it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "KydExtension/ModifyKydFenkExchangeFile.h"
#include "outside/Valdex/Valdex.h"
#include "testsupport/FuzzSandbox.h"
#include "testsupport/TestEnv.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

COtxValue parameters(int action, const std::string& content) {
    std::map<COtxValue, COtxValue> p;
    p[COtxString("action")] = COtxInt(action, 2);
    p[COtxString("fileContent")] = COtxString(content);
    return COtxMap(p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vormtest::fuzzSandbox();
    static kyd::ModifyKydFenkExchangeFile method;
    static const std::filesystem::path file =
        std::filesystem::path(std::getenv("TEMP")) / "Harlund" / "KYD_FENK_ExchangeData.xml";
    // The text as the page's JSON string carries it.
    const std::string content = COtxString(std::string(reinterpret_cast<const char*>(data), size)).String();
    check(method.NativeMethod("ModifyKydFenkExchangeFile", COtxInt(1, 2), parameters(1, content)) == COtxMap());
    check(vormtest::readFile(file) == kyd::ModifyKydFenkExchangeFile::WithCrLf(content));
    check(method.NativeMethod("ModifyKydFenkExchangeFile", COtxInt(2, 2), parameters(0, "")) == COtxMap());
    check(!std::filesystem::exists(file));
    return 0;
}

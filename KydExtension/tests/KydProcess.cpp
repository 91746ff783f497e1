/*
 * Builds harness options, reads members out of answers and pairs a request with the wait for its
 * final answer, using one id for both.
 */
#include "KydExtension/tests/KydProcess.h"

#include "outside/Valdex/Valdex.h"

namespace vormtest {

ExtensionHarness::Options kydOptions(std::vector<std::string> arguments, std::vector<std::string> environment) {
    ExtensionHarness::Options options;
    options.arguments = std::move(arguments);
    options.environment = std::move(environment);
    return options;
}

COtxValue member(const COtxValue& message, const char* key) {
    return OTX::GetOptionalParameter(message, key, COtxValue(), 0);
}

std::string typeOf(const COtxValue& message) {
    const COtxValue type = member(message, "type");
    // A missing or non-string type becomes "(none)", so a failed comparison prints readable text
    // and no string is read from another kind of value.
    return type.Type() == OTX::StringType ? type.String() : std::string("(none)");
}

COtxValue ask(ExtensionHarness& kyd, const std::string& request, long long id, const COtxValue& parameters) {
    kyd.request(request, COtxInt(id, 2), parameters);
    return kyd.finalResponse(COtxInt(id, 2));
}

}  // namespace vormtest

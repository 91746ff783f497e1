#pragma once
// Helpers of the end-to-end tests: the built KydExtension through the harness, and reading its
// answers.
#include <string>
#include <vector>

#include "outside/Valdex/COtxValue.h"
#include "testsupport/ExtensionHarness.h"

namespace vormtest {

vormtest::ExtensionHarness::Options kydOptions(std::vector<std::string> arguments = {},
                                               std::vector<std::string> environment = {});

// The answer's member as a value, and its "type" text.
COtxValue member(const COtxValue& message, const char* key);
std::string typeOf(const COtxValue& message);

// A request's final answer (an empty value when none came).
COtxValue ask(ExtensionHarness& kyd, const std::string& request, long long id,
              const COtxValue& parameters = COtxValue());

}  // namespace vormtest

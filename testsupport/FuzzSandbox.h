#pragma once
// The isolated environment of a fuzz target (the test main's, see IsolatedRun.h): made at the
// first call, removed when the process exits. Targets that touch the file system, the registry
// or the user's folders call it before every input.
#include <filesystem>

#include "testsupport/IsolatedRun.h"
#include "testsupport/TestEnv.h"

namespace vormtest {

inline const std::filesystem::path& fuzzSandbox() {
    isolateUntilExit();
    return isolatedRoot();
}

}  // namespace vormtest

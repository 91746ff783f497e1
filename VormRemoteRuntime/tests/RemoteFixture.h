#pragma once
// Fixture of the end-to-end tests: the built VormRemoteRuntime and simulated modules in the test
// program's private network namespace, each test with its own temp folder (log files).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "VormRemoteRuntime/tests/NetNamespace.h"
#include "VormRemoteRuntime/tests/ProgramProcess.h"
#include "outside/Valdex/COtxValue.h"
#include "testsupport/ExtensionHarness.h"
#include "testsupport/TestEnv.h"

namespace vormtest {

class RemoteRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override;

    // The program with the arguments; TEMP, TMP and TMPDIR name the test's folder, unless
    // environment gives them (or other variables) other values.
    std::unique_ptr<ProgramProcess> start(const std::vector<std::string>& arguments,
                                          const std::map<std::string, std::string>& environment = {});
    // The program in proxy mode, spoken to as the web client speaks to an extension.
    std::unique_ptr<ExtensionHarness> proxy(const std::vector<std::string>& arguments);
    // Runs it to its end (input closed at once); the exit code.
    int run(const std::vector<std::string>& arguments, std::string& console,
            const std::map<std::string, std::string>& environment = {});

    // A module at address with key announcing every 200 ms, plus further scenario lines.
    std::unique_ptr<SimulatedModule> module(const std::string& address, const std::string& key,
                                            const std::string& more = "");

    std::string logText() const;
    std::filesystem::path logFolder() const;

    TempDir temp_;
};

}  // namespace vormtest

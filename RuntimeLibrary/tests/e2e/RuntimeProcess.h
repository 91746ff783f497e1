#pragma once
// The built VormRuntime, started on pipes with its own temp folder and spoken to as the web
// client speaks to an extension.
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "outside/Valdex/COtxValue.h"
#include "testsupport/ExtensionHarness.h"

namespace vormtest {

class RuntimeProcess : public ExtensionHarness {
public:
    // Starts program with the arguments; TEMP, TMP and TMPDIR name tempFolder.
    RuntimeProcess(const std::vector<std::string>& arguments, const std::filesystem::path& tempFolder,
                   const std::string& program = VORM_RUNTIME_PROGRAM);

    // Requests with integer ids; no parameters send an empty map.
    void request(const std::string& name, long long id, const COtxValue& parameters = COtxValue());

    // The final response of request id; empty when none came in time.
    COtxValue finalResponse(long long id);
    // Shorthands of the final response: its "type" ("(none)" when none came) and its "value".
    std::string finalType(long long id);
    COtxValue finalValue(long long id);
    // Every response of request id in arrival order, so far.
    std::vector<COtxValue> responsesOf(long long id) const;
    // Frames received so far whose bytes were not UTF-8.
    std::size_t framesNotUtf8() const { return *framesNotUtf8_; }

private:
    using Counter = std::shared_ptr<std::atomic<std::size_t>>;
    RuntimeProcess(const std::vector<std::string>& arguments, const std::filesystem::path& tempFolder,
                   const std::string& program, Counter framesNotUtf8);

    Counter framesNotUtf8_;
};

// A copy of the built program in folder, optionally with a "UnitSpec.xml" beside it.
std::filesystem::path copyRuntime(const std::filesystem::path& folder, bool withUnitSpec);

// What a shell command printed on its standard output, and its exit code (-1 when it could not
// run or was ended by a signal).
struct ShellResult {
    int status = -1;
    std::string output;
};
ShellResult runShell(const std::string& command);

}  // namespace vormtest

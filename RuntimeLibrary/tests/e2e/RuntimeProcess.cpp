/*
 * Drives a runtime program from end-to-end tests by wrapping ExtensionHarness with integer request
 * ids. Each call turns its id into a COtxValue through idOf and hands it to the base class, so a
 * request and the lookup of its responses must use the same number. Two free functions serve the
 * tests' setup: one places a copy of the program in a folder, the other runs a shell command and
 * collects its output.
 */
#include "RuntimeLibrary/tests/e2e/RuntimeProcess.h"

#include <cstdio>
#include <sys/wait.h>

#include "outside/Valdex/Valdex.h"
#include "platform/text/Utf8.h"

namespace vormtest {

namespace {

COtxValue idOf(long long id) { return COtxInt(id, 10); }

}  // namespace

RuntimeProcess::RuntimeProcess(const std::vector<std::string>& arguments, const std::filesystem::path& tempFolder,
                               const std::string& program)
    : RuntimeProcess(arguments, tempFolder, program, std::make_shared<std::atomic<std::size_t>>(0)) {}

// The base class is built before framesNotUtf8_, yet its callback already needs the counter. The
// public constructor therefore creates the counter first and passes it in; the callback keeps its
// own shared reference, and the member takes over the parameter only afterwards.
RuntimeProcess::RuntimeProcess(const std::vector<std::string>& arguments, const std::filesystem::path& tempFolder,
                               const std::string& program, Counter framesNotUtf8)
    : ExtensionHarness(program, Options{arguments,
                                        {"TEMP=" + tempFolder.string(), "TMP=" + tempFolder.string(),
                                         "TMPDIR=" + tempFolder.string()},
                                        [framesNotUtf8](const std::string& text, const COtxValue&) {
                                            if (!vorm::text::isValidUtf8(text)) ++*framesNotUtf8;
                                        }}),
      framesNotUtf8_(std::move(framesNotUtf8)) {}

void RuntimeProcess::request(const std::string& name, long long id, const COtxValue& parameters) {
    ExtensionHarness::request(name, idOf(id), parameters.Type() == OTX::EmptyType ? COtxMap() : parameters);
}

COtxValue RuntimeProcess::finalResponse(long long id) { return ExtensionHarness::finalResponse(idOf(id)); }

std::string RuntimeProcess::finalType(long long id) {
    const COtxValue r = finalResponse(id);
    return r.Type() == OTX::EmptyType ? "(none)" : OTX::GetParameter(r, "type", OTX::StringType).String();
}

COtxValue RuntimeProcess::finalValue(long long id) {
    const COtxValue r = finalResponse(id);
    return r.Type() == OTX::EmptyType ? COtxValue() : OTX::GetParameter(r, "value", OTX::EmptyType);
}

std::vector<COtxValue> RuntimeProcess::responsesOf(long long id) const {
    return ExtensionHarness::responsesOf(idOf(id));
}

std::filesystem::path copyRuntime(const std::filesystem::path& folder, bool withUnitSpec) {
    std::filesystem::create_directories(folder);
    const std::filesystem::path program = folder / "VormRuntime";
    // A new file renamed into place: the kernel may keep a program that has just ended busy for
    // a moment, and a busy program cannot be opened for writing.
    const std::filesystem::path copy = folder / ".VormRuntime.new";
    std::filesystem::copy_file(VORM_RUNTIME_PROGRAM, copy, std::filesystem::copy_options::overwrite_existing);
    // The new file lies in the same folder, so the rename stays within one filesystem and replaces
    // an earlier copy in one step.
    std::filesystem::rename(copy, program);
    if (withUnitSpec) {
        std::filesystem::copy_file(VORM_UNITSPEC_FIXTURE, folder / "UnitSpec.xml",
                                   std::filesystem::copy_options::overwrite_existing);
    }
    return program;
}

ShellResult runShell(const std::string& command) {
    ShellResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.output.append(buffer, n);
    // Closed only after reading to the end, since a command still writing to a closed pipe could
    // be killed by SIGPIPE.
    const int status = ::pclose(pipe);
    // pclose returns an encoded wait status: "exit 3" gives 3 only after WEXITSTATUS. Otherwise
    // status keeps its initial -1.
    if (status != -1 && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    return result;
}

}  // namespace vormtest

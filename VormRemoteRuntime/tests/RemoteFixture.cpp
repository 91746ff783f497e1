/*
 * Starts the built program and simulated modules for the end-to-end tests and reads back what the
 * program wrote. run() builds on start() and waits for the end, while proxy() hands back a live
 * link. They all share temp_, which holds the program's logs and is passed to the modules.
 */
#include "VormRemoteRuntime/tests/RemoteFixture.h"

namespace vormtest {

void RemoteRuntimeTest::SetUp() {
    VORM_REQUIRE_PRIVATE_NETWORK();
    // A static initializer runs once per test program, so later tests find the addresses already
    // there.
    static const bool added = [] {
        for (const char* a : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) addLoopbackAddress(a);
        return true;
    }();
    (void)added;
}

std::unique_ptr<ProgramProcess> RemoteRuntimeTest::start(const std::vector<std::string>& arguments,
                                                         const std::map<std::string, std::string>& environment) {
    const std::string temp = temp_.path().string();
    std::map<std::string, std::string> variables = environment;
    // insert skips names already present, so a caller's TEMP wins while TMP and TMPDIR are still
    // filled in.
    variables.insert({{"TEMP", temp}, {"TMP", temp}, {"TMPDIR", temp}});  // keeps those given
    return std::make_unique<ProgramProcess>(VORM_REMOTE_RUNTIME_PROGRAM, arguments, variables);
}

std::unique_ptr<ExtensionHarness> RemoteRuntimeTest::proxy(const std::vector<std::string>& arguments) {
    const std::string temp = temp_.path().string();
    ExtensionHarness::Options options;
    options.arguments = arguments;
    options.environment = {"TEMP=" + temp, "TMP=" + temp, "TMPDIR=" + temp};
    return std::make_unique<ExtensionHarness>(VORM_REMOTE_RUNTIME_PROGRAM, options);
}

int RemoteRuntimeTest::run(const std::vector<std::string>& arguments, std::string& console,
                           const std::map<std::string, std::string>& environment) {
    auto process = start(arguments, environment);
    // Without an end of input, a run in proxy mode would keep waiting.
    process->closeInput();
    const int code = process->waitForExit();
    // Text may still be in the pipe after the exit; reading at once could lose its tail.
    process->errorContains("\x01", std::chrono::seconds(5));  // until the error stream has ended
    console = process->error();
    return code;
}

std::unique_ptr<SimulatedModule> RemoteRuntimeTest::module(const std::string& address, const std::string& key,
                                                           const std::string& more) {
    // The caller's lines come last, after the default period.
    return std::make_unique<SimulatedModule>(temp_.path(),
                                             "address " + address + "\nkey " + key + "\nperiod 200\n" + more);
}

std::filesystem::path RemoteRuntimeTest::logFolder() const { return temp_.path() / "Harlund" / "VORM"; }

std::string RemoteRuntimeTest::logText() const { return readFile(logFolder() / "remoteruntime.log"); }

}  // namespace vormtest

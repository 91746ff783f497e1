/*
 * Prepares a simulated vehicle interface for run tests, packs and loads their documents, and
 * follows sequence runs by request id. The environment variables set by the setup base are
 * process-wide, so they affect child programs too. A test typically loads documents, selects the
 * module, starts a run, then reads its progress or final response with the returned id.
 */
#include "RuntimeLibrary/tests/run/RunFixture.h"

#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>

#include "RuntimeLibrary/tests/MapOf.h"
#include "simulators/SimPDU/tests/SimPduFiles.h"
#include "outside/Valdex/Valdex.h"

extern char** environ;

namespace vormtest {

namespace {

// Runs program with arguments and returns its exit code (-1 when it could not run).
int runProgram(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> all{program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of all, so all must be complete here and stay unchanged
    // until the spawn.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    // A child ended by a signal has no exit code and gives -1, as a failed spawn does.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

SimPduSetup::SimPduSetup() {
    writeScenario("module 1 1 AVAIL Engine\n");
    simpdutest::writeRootFile(root_, {{"SIM", "Simulated D-PDU API", "Vorm", SIMPDU_LIBRARY}});
    ::setenv("PDU_ROOT_FILE", root_.c_str(), 1);
    ::setenv("SIMPDU_SCENARIO", scenario_.c_str(), 1);
}

// Bases are destroyed in reverse order, so in RunE2e the variables outlast TransferE2e.
SimPduSetup::~SimPduSetup() {
    ::unsetenv("PDU_ROOT_FILE");
    ::unsetenv("SIMPDU_SCENARIO");
}

void SimPduSetup::writeScenario(const std::string& text) const { simpdutest::writeScenario(scenario_, text); }

std::string RunE2e::testDocument(const std::string& name) {
    return readFile(std::filesystem::path(RUN_TEST_DATA) / name);
}

std::string RunE2e::demoDocument(const std::string& name) {
    return readFile(std::filesystem::path(RUN_DEMO_DATA) / name);
}

void RunE2e::loadContainer(const std::string& name, const std::vector<Document>& documents) {
    TempDir parts;
    std::vector<std::string> arguments{(parts / "container.ddp").string()};
    for (const Document& d : documents) {
        writeFile(parts / d.name, d.content);
        // The entry name doubles as the file name, so names must differ from each other and from
        // container.ddp.
        arguments.push_back(d.type + "=" + (parts / d.name).string());
    }
    // A failed assertion leaves only this function: the load is skipped, but the calling test goes
    // on.
    ASSERT_EQ(runProgram(VORM_MAKE_DDP_PROGRAM, arguments), 0);
    load(name, "DDP", readFile(parts / "container.ddp"), 48000);
}

void RunE2e::loadDocument(const std::string& name, const std::string& type, const std::string& content) {
    load(name, type, content, 48000);
}

void RunE2e::selectModule() {
    // SIM and Engine must match the root file and scenario written by the SimPduSetup constructor.
    ASSERT_EQ(
        answer("SelectSupplier", mapOf({{"libraryShortName", COtxString("SIM")}, {"libraryOptions", COtxString("")}})),
        "SIM");
    const COtxValue selected = call("SelectModule", mapOf({{"moduleName", COtxString("Engine")}}));
    ASSERT_EQ(typeOf(selected), "Success") << valueOf(selected);
}

long long RunE2e::startRun(const COtxValue& parameters) {
    const long long id = nextId_++;
    runtime_->request("RunSequence", id, parameters);
    return id;
}

COtxValue RunE2e::finalOf(long long id) { return runtime_->finalResponse(id); }

std::vector<COtxValue> RunE2e::progressOf(long long id) const {
    std::vector<COtxValue> values;
    for (const COtxValue& r : runtime_->responsesOf(id))
        if (typeOf(r) == "Progress") values.push_back(valueOf(r));
    return values;
}

bool RunE2e::waitForEvent(long long id, const std::string& key, const COtxValue& value) {
    return waitFor(
        [&] {
            // Each check rereads the progress from the start, so an event that came before the
            // call also counts.
            for (const COtxValue& event : progressOf(id)) {
                const auto member = event.Map().find(COtxString(key));
                if (member != event.Map().end() && member->second == value) return true;
            }
            return false;
        },
        std::chrono::seconds(60));
}

}  // namespace vormtest

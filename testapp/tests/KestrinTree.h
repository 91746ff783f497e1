#pragma once
// Test piece: a temp tree for the whole test application on SimPDU: two copies of the built
// SimPDU (SIM_A, SIM_B: two implementations), SimPDUPartial (PARTIAL), a library that does not
// exist (MISSING), one named "SimDll.dll" (DLL: libSimDll.so), SimA named with a capital "FILE://"
// (UPPER), the fixture module and cable descriptions, the root file (PDU_ROOT_FILE) and
// the scenario (SIMPDU_SCENARIO) whose call record all implementations append to.
#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/TestEnv.h"

namespace vormtest {

class KestrinTree {
public:
    // moduleLines: the scenario's module lines (and any other lines before "record").
    explicit KestrinTree(const std::string& moduleLines = "module 1 1 AVAIL VCI='A 1' SN='42'\n");
    ~KestrinTree();

    // Replaces the scenario's lines and waits until every constructed SimPDU has read them.
    void rewriteScenario(const std::string& moduleLines);
    // Points SIMPDU_SCENARIO at a second scenario file (same record) with these lines, for the
    // implementations constructed from now on; rewriteSecond changes it later.
    void useSecondScenario(const std::string& moduleLines);
    void rewriteSecond(const std::string& moduleLines);
    // Record lines (not comments) starting with prefix; all calls for an empty prefix.
    std::vector<std::string> recorded(const std::string& prefix = {}) const;
    // The functions of the record lines, in order, that start with one of the prefixes.
    std::vector<std::string> calls(const std::vector<std::string>& prefixes) const;

    std::filesystem::path folder() const { return dir_.path(); }
    std::filesystem::path record() const { return dir_.path() / "simpdu-calls.txt"; }

private:
    TempDir dir_;
    std::filesystem::path scenario_;
    std::filesystem::path second_;
};

}  // namespace vormtest

/*
 * Sets up a folder in which the whole test application can run on simulated implementations, and
 * reads back what they were called with. The constructor writes all files and only then points the
 * environment variables at them, so a KestrinTree has to exist before the program looks for its
 * implementations. Every scenario written here ends with the same record line, which brings all
 * calls into one file; the rewriting methods watch that file for a reload, and recorded() and
 * calls() filter it.
 */
#include "testapp/tests/KestrinTree.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "simulators/SimPDU/tests/SimPduFiles.h"

namespace vormtest {

namespace {

std::string entry(const std::string& name, const std::string& description, const std::string& library,
                  const std::filesystem::path& folder) {
    return "  <MVCI_PDU_API>\n    <SHORT_NAME>" + name + "</SHORT_NAME>\n    <DESCRIPTION>" + description +
           "</DESCRIPTION>\n    <SUPPLIER_NAME>Vorm</SUPPLIER_NAME>\n    <LIBRARY_FILE URI=\"" + library +
           "\"/>\n    <MODULE_DESCRIPTION_FILE URI=\"file://" + (folder / "mdf.xml").string() +
           "\"/>\n    <CABLE_DESCRIPTION_FILE URI=\"file://" + (folder / "cdf.xml").string() +
           "\"/>\n  </MVCI_PDU_API>\n";
}

}  // namespace

KestrinTree::KestrinTree(const std::string& moduleLines)
    : scenario_(dir_.path() / "scenario.txt"), second_(dir_.path() / "scenario2.txt") {
    namespace fs = std::filesystem;
    const fs::path folder = dir_.path();
    // Two files, not one named twice: the dynamic loader gives one image with one set of globals
    // for the same file, and SIM_A and SIM_B must not share theirs.
    fs::copy_file(SIMPDU_LIBRARY, folder / "libSimA.so");
    fs::copy_file(SIMPDU_LIBRARY, folder / "libSimB.so");
    fs::copy_file(SIMPDU_PARTIAL_LIBRARY, folder / "libSimPartial.so");
    // The root file names SimDll.dll, which is not in the folder; this is the file to be found for
    // it.
    fs::copy_file(SIMPDU_LIBRARY, folder / "libSimDll.so");
    fs::copy_file(KESTRIN_FIXTURE_DIR "/fixture_mdf.xml", folder / "mdf.xml");
    fs::copy_file(KESTRIN_FIXTURE_DIR "/fixture_cdf.xml", folder / "cdf.xml");
    writeFile(folder / "pdu_api_root.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MVCI_PDU_API_ROOT>\n" +
                  entry("SIM_A", "Simulated A", "file://" + (folder / "libSimA.so").string(), folder) +
                  entry("SIM_B", "Simulated B", (folder / "libSimB.so").string(), folder) +
                  entry("MISSING", "Not there", "file://" + (folder / "libNothing.so").string(), folder) +
                  entry("PARTIAL", "Missing a function", "file://" + (folder / "libSimPartial.so").string(), folder) +
                  entry("DLL", "Windows name", "file://" + (folder / "SimDll.dll").string(), folder) +
                  entry("UPPER", "Capital prefix", "FILE://" + (folder / "libSimA.so").string(), folder) +
                  "</MVCI_PDU_API_ROOT>\n");
    simpdutest::writeScenario(scenario_, moduleLines + "record " + record().string() + "\n");
    ::setenv("PDU_ROOT_FILE", (folder / "pdu_api_root.xml").c_str(), 1);
    ::setenv("SIMPDU_SCENARIO", scenario_.c_str(), 1);
}

void KestrinTree::useSecondScenario(const std::string& moduleLines) {
    simpdutest::writeScenario(second_, moduleLines + "record " + record().string() + "\n");
    ::setenv("SIMPDU_SCENARIO", second_.c_str(), 1);
}

void KestrinTree::rewriteSecond(const std::string& moduleLines) {
    // Counted before the file changes, or a quick reload would already be in the count and the
    // wait would miss it. One more reload line ends the wait, so a SimPDU must be running on the
    // second scenario.
    const std::size_t reloads = simpdutest::recordedCalls(record(), "# scenario reloaded").size();
    simpdutest::writeScenario(second_, moduleLines + "record " + record().string() + "\n");
    EXPECT_TRUE(waitFor([&] { return simpdutest::recordedCalls(record(), "# scenario reloaded").size() > reloads; }));
}

KestrinTree::~KestrinTree() {
    ::unsetenv("PDU_ROOT_FILE");
    ::unsetenv("SIMPDU_SCENARIO");
}

void KestrinTree::rewriteScenario(const std::string& moduleLines) {
    const std::size_t reloads = simpdutest::recordedCalls(record(), "# scenario reloaded").size();
    simpdutest::writeScenario(scenario_, moduleLines + "record " + record().string() + "\n");
    // With no SimPDU constructed nothing would write the reload line and the wait would fail, so
    // it is skipped.
    const bool constructed = recorded("PDUConstruct").size() > recorded("PDUDestruct").size();
    if (constructed) {
        EXPECT_TRUE(
            waitFor([&] { return simpdutest::recordedCalls(record(), "# scenario reloaded").size() > reloads; }));
    }
}

std::vector<std::string> KestrinTree::recorded(const std::string& prefix) const {
    std::vector<std::string> lines;
    for (std::string& line : simpdutest::recordedCalls(record(), prefix))
        if (line.rfind('#', 0) != 0) lines.push_back(std::move(line));
    return lines;
}

std::vector<std::string> KestrinTree::calls(const std::vector<std::string>& prefixes) const {
    std::vector<std::string> out;
    for (const std::string& line : recorded()) {
        // The whole name up to the first space has to match: "PDUIoCtl 1 6" counts for "PDUIoCtl",
        // not for "PDUIo".
        const std::string function = line.substr(0, line.find(' '));
        for (const std::string& prefix : prefixes)
            if (function == prefix) out.push_back(function);
    }
    return out;
}

}  // namespace vormtest

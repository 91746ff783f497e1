#pragma once
// Files that tests write for the simulated D-PDU API: the scenario (replaced atomically, so the
// simulator never reads half a file) and a root description file naming implementations.
#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/TestEnv.h"

namespace simpdutest {

inline void writeScenario(const std::filesystem::path& file, const std::string& text) {
    const std::filesystem::path next = file.string() + ".next";
    vormtest::writeFile(next, text);
    std::filesystem::rename(next, file);
}

struct RootEntry {
    std::string shortName;
    std::string description;  // no DESCRIPTION element when empty
    std::string supplier;
    std::string library;
};

inline void writeRootFile(const std::filesystem::path& file, const std::vector<RootEntry>& entries) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MVCI_PDU_API_ROOT>\n";
    for (const RootEntry& e : entries) {
        text += "  <MVCI_PDU_API>\n    <SHORT_NAME>" + e.shortName + "</SHORT_NAME>\n";
        if (!e.description.empty()) text += "    <DESCRIPTION>" + e.description + "</DESCRIPTION>\n";
        text += "    <SUPPLIER_NAME>" + e.supplier + "</SUPPLIER_NAME>\n";
        text += "    <LIBRARY_FILE URI=\"" + e.library + "\"/>\n";
        text += "    <MODULE_DESCRIPTION_FILE URI=\"mdf.xml\"/>\n";
        text += "    <CABLE_DESCRIPTION_FILE URI=\"cdf.xml\"/>\n  </MVCI_PDU_API>\n";
    }
    text += "</MVCI_PDU_API_ROOT>\n";
    vormtest::writeFile(file, text);
}

// Lines of a record file that start with prefix.
inline std::vector<std::string> recordedCalls(const std::filesystem::path& file, const std::string& prefix) {
    std::vector<std::string> found;
    if (!std::filesystem::exists(file)) return found;
    const std::string text = vormtest::readFile(file);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
        start = end + 1;
    }
    return found;
}

}  // namespace simpdutest

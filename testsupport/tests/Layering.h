#pragma once
// The allowed edges between the top folders of the tree, as the README's "Layering" table gives
// them, and the check of one include against them.
//
// A folder ("room") is a top folder, "platform/<name>" for a folder under platform/ (likewise
// under outside/ and simulators/), or one of the process roles of the web client
// ("NativeClient/common", "NativeClient/browser", "NativeClient/renderer"; its other folders
// belong to "NativeClient"). A row names one or more rooms and the rooms they may include;
// "platform/*" stands for every folder under platform/ without a row of its own (likewise
// "outside/*" and "simulators/*"), and "every folder" allows all. Besides its row, a room may
// include itself; a source under a tests/ or tools/ folder (and everything in testsupport/ and
// bench/) may include testsupport/, other folders' tests/ helpers, simulators/ and outside/ as
// well, and no other source may include test helpers or simulators.
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vormtest {

class Layering {
public:
    // Reads the table of the section "## Layering" of a README text. Throws when the section or
    // its table is missing.
    static Layering fromReadme(const std::string& readme);

    // The room of a path from the top folder ("outside/Valdex/Json.cpp" -> "outside/Valdex").
    static std::string roomOf(const std::string& path);

    // Whether source (a path from the top folder) may include target (as written in the
    // include). Empty: allowed; else why not.
    std::optional<std::string> refusal(const std::string& source, const std::string& target) const;

    // Whether the table has a row for the room (or, for a folder under platform/, outside/ or
    // simulators/, for "platform/*", "outside/*" or "simulators/*").
    bool hasRow(const std::string& room) const;

private:
    const std::set<std::string>* rowOf(const std::string& room) const;

    std::map<std::string, std::set<std::string>> rows_;
};

// One quoted include of a source file with a folder in its path.
struct Include {
    std::string source;  // path from the top folder
    int line = 0;
    std::string target;  // as written between the quotes
};

// Every such include of the sources of the tree (sourcesOfTree).
std::vector<Include> includesOfTree(const std::filesystem::path& top);

}  // namespace vormtest

#include "testsupport/tests/Layering.h"

#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "testsupport/tests/SourceTree.h"

namespace vormtest {

namespace {

const std::string AnyPlatform = "platform/*";
const std::string Everything = "every folder";

std::vector<std::string> cellsOf(const std::string& row) {
    std::vector<std::string> cells;
    std::stringstream in(row);
    std::string cell;
    std::getline(in, cell, '|');  // before the first bar
    while (std::getline(in, cell, '|')) cells.push_back(cell);
    if (!cells.empty() && cells.back().find_first_not_of(" \t\r") == std::string::npos) cells.pop_back();
    return cells;
}

// The names in backticks of a cell; "every folder" when the cell says so.
std::set<std::string> namesOf(const std::string& cell) {
    std::set<std::string> names;
    if (cell.find(Everything) != std::string::npos) names.insert(Everything);
    static const std::regex quoted("`([^`]+)`");
    for (std::sregex_iterator it(cell.begin(), cell.end(), quoted), end; it != end; ++it) {
        std::string name = (*it)[1];
        if (!name.empty() && name.back() == '/') name.pop_back();
        names.insert(name);
    }
    return names;
}

// Tests and the tools that build, run and test the suite.
bool isTestSource(const std::string& path) {
    const std::string room = path.substr(0, path.find('/'));
    return room == "testsupport" || room == "bench" || path.find("/tests/") != std::string::npos ||
           path.find("/tools/") != std::string::npos;
}

}  // namespace

Layering Layering::fromReadme(const std::string& readme) {
    std::istringstream in(readme);
    std::string line;
    bool inSection = false;
    Layering layering;
    while (std::getline(in, line)) {
        if (line.rfind("## ", 0) == 0) {
            if (inSection) break;
            inSection = line == "## Layering";
            continue;
        }
        if (!inSection || line.rfind("|", 0) != 0) continue;
        const std::vector<std::string> cells = cellsOf(line);
        if (cells.size() != 2) continue;
        const std::set<std::string> rooms = namesOf(cells[0]);
        const std::set<std::string> allowed = namesOf(cells[1]);
        if (rooms.empty()) continue;  // the heading and the rule under it
        for (const std::string& room : rooms) layering.rows_[room].insert(allowed.begin(), allowed.end());
    }
    if (layering.rows_.empty()) throw std::runtime_error("README.md has no \"## Layering\" table");
    return layering;
}

std::string Layering::roomOf(const std::string& path) {
    const auto first = path.find('/');
    const std::string top = path.substr(0, first);
    if ((top != "platform" && top != "NativeClient") || first == std::string::npos) return top;
    const auto second = path.find('/', first + 1);
    if (second == std::string::npos) return top;  // a file of the top folder itself
    const std::string room = path.substr(0, second);
    if (top == "NativeClient" && room != "NativeClient/common" && room != "NativeClient/browser" &&
        room != "NativeClient/renderer")
        return top;  // its tests, tools and resources
    return room;
}

const std::set<std::string>* Layering::rowOf(const std::string& room) const {
    auto it = rows_.find(room);
    if (it == rows_.end() && room.rfind("platform/", 0) == 0) it = rows_.find(AnyPlatform);
    return it == rows_.end() ? nullptr : &it->second;
}

bool Layering::hasRow(const std::string& room) const { return rowOf(room) != nullptr; }

std::optional<std::string> Layering::refusal(const std::string& source, const std::string& target) const {
    const std::string from = roomOf(source);
    const std::string to = roomOf(target);
    const bool test = isTestSource(source);
    if (!test && (to == "testsupport" || target.find("/tests/") != std::string::npos))
        return "only tests use test helpers";
    if (from == to) return std::nullopt;
    const std::set<std::string>* row = rowOf(from);
    if (!row) return from + " has no row in the Layering table";
    if (test && (to == "testsupport" || target.find("/tests/") != std::string::npos)) return std::nullopt;
    if (row->count(Everything) || row->count(to)) return std::nullopt;
    if (to.rfind("platform/", 0) == 0 && row->count(AnyPlatform)) return std::nullopt;
    return from + " may not include " + to;
}

std::vector<Include> includesOfTree(const std::filesystem::path& top) {
    static const std::regex include(R"(^\s*#\s*include\s*"([^"]*/[^"]*)\")");
    std::vector<Include> result;
    for (const std::string& source : sourcesOfTree(top)) {
        std::ifstream in(top / source);
        std::string line;
        std::smatch match;
        for (int number = 1; std::getline(in, line); ++number) {
            if (std::regex_search(line, match, include)) result.push_back({source, number, match[1]});
        }
    }
    return result;
}

}  // namespace vormtest

/*
 * Parses the README's table into a map from room to the rooms it may include, and judges single
 * includes by it. Layering::fromReadme fills the map from the cells that cellsOf and namesOf take
 * apart; refusal then reduces both paths to rooms with roomOf and looks up the source's row
 * through rowOf. Separately, includesOfTree gathers the quoted includes that a caller can pass to
 * refusal one by one.
 */
#include "testsupport/tests/Layering.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "testsupport/tests/SourceTree.h"

namespace vormtest {

namespace {

const std::string Everything = "every folder";
const std::string Simulators = "simulators";
const std::string Outside = "outside";

// The top folders whose folders are rooms of their own ("platform/env"), each with a row
// "<top>/*" for its folders without a row of their own.
bool isRoomOfRooms(const std::string& top) { return top == "platform" || top == Outside || top == Simulators; }

// A path without a slash is returned whole, since find then gives npos and substr takes
// everything.
std::string topOf(const std::string& path) { return path.substr(0, path.find('/')); }

std::vector<std::string> cellsOf(const std::string& row) {
    std::vector<std::string> cells;
    std::stringstream in(row);
    std::string cell;
    std::getline(in, cell, '|');  // before the first bar
    while (std::getline(in, cell, '|')) cells.push_back(cell);
    // Blanks or a carriage return after the closing bar come out as one more cell, which would
    // make a row of two columns look like three. A bar that ends the line adds no cell.
    if (!cells.empty() && cells.back().find_first_not_of(" \t\r") == std::string::npos) cells.pop_back();
    return cells;
}

// The names in backticks of a cell; "every folder" when the cell says so.
std::set<std::string> namesOf(const std::string& cell) {
    std::set<std::string> names;
    if (cell.find(Everything) != std::string::npos) names.insert(Everything);
    // Takes the backticks in pairs; one without a partner ends the search.
    for (std::size_t open = cell.find('`'); open != std::string::npos; open = cell.find('`', open)) {
        const std::size_t close = cell.find('`', open + 1);
        if (close == std::string::npos) break;
        std::string name = cell.substr(open + 1, close - open - 1);
        // "`util/`" and "`util`" name the same room, and roomOf gives names without a closing
        // slash.
        if (!name.empty() && name.back() == '/') name.pop_back();
        if (!name.empty()) names.insert(name);
        open = close + 1;
    }
    return names;
}

// Tests and the tools that build, run and test the suite.
// The name of a line '#include "name"', with blanks allowed around '#'.
std::optional<std::string> quotedInclude(const std::string& line) {
    std::size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line[at] != '#') return std::nullopt;
    at = line.find_first_not_of(" \t", at + 1);
    if (at == std::string::npos || line.compare(at, 7, "include") != 0) return std::nullopt;
    at = line.find_first_not_of(" \t", at + 7);
    // An include in angle brackets ends here, so system headers written that way are not reported.
    if (at == std::string::npos || line[at] != '"') return std::nullopt;
    const std::size_t end = line.find('"', at + 1);
    if (end == std::string::npos) return std::nullopt;
    return line.substr(at + 1, end - at - 1);
}

// Everything in testsupport and bench counts, elsewhere what lies below a tests or tools folder:
// "NativeClient/tools/Screenshot.cpp" does, "NativeClient/WinMain.cpp" does not.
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
        // A "### " heading does not match, as its third character is no blank, so subsections stay
        // within the section; the next "## " heading ends it.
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
        // Rooms sharing a cell each get the whole allowed set, and several rows for one room add
        // up. A room whose second cell has no names still gets an entry, an empty set, which
        // differs from having no row.
        for (const std::string& room : rooms) layering.rows_[room].insert(allowed.begin(), allowed.end());
    }
    if (layering.rows_.empty()) throw std::runtime_error("README.md has no \"## Layering\" table");
    return layering;
}

std::string Layering::roomOf(const std::string& path) {
    const auto first = path.find('/');
    const std::string top = path.substr(0, first);
    // The test for a missing slash must come before first + 1 is used below, as npos + 1 would
    // wrap to 0.
    if ((!isRoomOfRooms(top) && top != "NativeClient") || first == std::string::npos) return top;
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
    if (it == rows_.end() && room.find('/') != std::string::npos && isRoomOfRooms(topOf(room)))
        it = rows_.find(topOf(room) + "/*");
    return it == rows_.end() ? nullptr : &it->second;
}

bool Layering::hasRow(const std::string& room) const { return rowOf(room) != nullptr; }

// The order of the checks decides. Test helpers come before the same-room rule, so
// RuntimeLibrary/FileCtrl.cpp may not include RuntimeLibrary/tests/ either. A room needs no row to
// include itself, but it does for any other room, even when the source is a test.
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
    // Tests drive what they test with the simulators and may read with the outside libraries.
    if (test && (topOf(to) == Simulators || topOf(to) == Outside)) return std::nullopt;
    if (row->count(Everything) || row->count(to)) return std::nullopt;
    if (to.find('/') != std::string::npos && isRoomOfRooms(topOf(to)) && row->count(topOf(to) + "/*"))
        return std::nullopt;
    return from + " may not include " + to;
}

std::vector<Include> includesOfTree(const std::filesystem::path& top) {
    std::vector<Include> result;
    for (const std::string& source : sourcesOfTree(top)) {
        std::ifstream in(top / source);
        std::string line;
        // Lines are read as text, without preprocessing, so includes in inactive #if branches
        // count too. Numbers start at 1, as editors show them.
        for (int number = 1; std::getline(in, line); ++number) {
            // A target without a slash names no folder and so gives no room to check.
            if (auto target = quotedInclude(line); target && target->find('/') != std::string::npos)
                result.push_back({source, number, *target});
        }
    }
    return result;
}

}  // namespace vormtest

/*
 * Turns files into units and includes into a directed graph between them, then finds the groups of
 * units that reach each other with Tarjan's depth-first algorithm. circlesOf maps both ends of an
 * include through unitOf, so a source including its own header makes no edge, and drops components
 * of a single unit. The final sorting makes the result independent of the order in which files and
 * includes come in.
 */
#include "testsupport/tests/Circles.h"

#include <algorithm>
#include <functional>
#include <map>

namespace vormtest {

std::string unitOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder name: "a.b/Makefile" comes back whole.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
    return path.substr(0, dot);
}

std::vector<std::vector<std::string>> circlesOf(const std::vector<Include>& includes,
                                                const std::vector<std::string>& files) {
    const std::set<std::string> known(files.begin(), files.end());
    std::map<std::string, std::set<std::string>> edges;
    // Gives each unit a node even when it includes nothing. The walk relies on it: enter
    // dereferences edges.find(unit) unchecked, and edges must not grow while it is being iterated.
    for (const std::string& file : files) edges[unitOf(file)];
    for (const Include& include : includes) {
        if (!known.count(include.target)) continue;
        const std::string from = unitOf(include.source);
        const std::string to = unitOf(include.target);
        if (from != to) edges[from].insert(to);
    }

    // Strongly connected components (Tarjan), an explicit stack of frames for deep graphs.
    struct State {
        int index = -1;
        int low = 0;
        bool onStack = false;
    };
    std::map<std::string, State> state;
    std::vector<std::string> stack;
    std::vector<std::vector<std::string>> circles;
    int next = 0;
    for (const auto& [root, ignored] : edges) {
        if (state[root].index >= 0) continue;
        struct Frame {
            const std::string* unit;
            std::set<std::string>::const_iterator edge;
        };
        std::vector<Frame> frames;
        const auto enter = [&](const std::string& unit) {
            State& s = state[unit];
            s.index = s.low = next++;
            s.onStack = true;
            stack.push_back(unit);
            frames.push_back({&edges.find(unit)->first, edges.find(unit)->second.begin()});
        };
        enter(root);
        while (!frames.empty()) {
            Frame& frame = frames.back();
            const std::string& unit = *frame.unit;
            if (frame.edge != edges[unit].end()) {
                const std::string& to = *frame.edge++;
                if (state[to].index < 0) {
                    // Pushing a frame may move the vector, so frame must not be used after this
                    // call; unit stays valid, since it refers to a key of the map.
                    enter(to);
                } else if (state[to].onStack) {
                    state[unit].low = std::min(state[unit].low, state[to].index);
                }
                continue;
            }
            // No unit reached from here leads further back, so this unit and all above it on the
            // stack form one component. With A -> B -> A, B (index 1) gets low 0 and stays; A
            // (index 0, low 0) then pops both.
            if (state[unit].low == state[unit].index) {
                std::vector<std::string> component;
                std::string member;
                do {
                    member = stack.back();
                    stack.pop_back();
                    state[member].onStack = false;
                    component.push_back(member);
                } while (member != unit);
                if (component.size() > 1) {
                    std::sort(component.begin(), component.end());
                    circles.push_back(std::move(component));
                }
            }
            // Stands for the return of a recursive call: the parent takes over the smallest index
            // its child reached.
            const int low = state[unit].low;
            frames.pop_back();
            if (!frames.empty()) {
                State& parent = state[*frames.back().unit];
                parent.low = std::min(parent.low, low);
            }
        }
    }
    std::sort(circles.begin(), circles.end());
    return circles;
}

}  // namespace vormtest

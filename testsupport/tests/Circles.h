#pragma once
// Circles of files: a unit is a source file together with the header of the same name in the same
// folder (X.h and X.cpp), and a unit that includes another unit's file depends on it. A circle is
// a set of two or more units each of which depends on every other one through the includes.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "testsupport/tests/Layering.h"

namespace vormtest {

// The unit of a path: the path without its extension ("util/Timer.cpp" -> "util/Timer").
std::string unitOf(const std::string& path);

// The circles among the units of files, from their includes; an include of a file that is not
// among files (a system header, a generated one) is no edge. Each circle sorted, the list sorted.
std::vector<std::vector<std::string>> circlesOf(const std::vector<Include>& includes,
                                                const std::vector<std::string>& files);

}  // namespace vormtest

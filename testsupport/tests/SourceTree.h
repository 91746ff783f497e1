#pragma once
// The C and C++ sources of the tree: every .h, .hpp, .c, .cc and .cpp file below the top folder,
// skipping hidden folders and build folders (build*).
#include <filesystem>
#include <string>
#include <vector>

namespace vormtest {

// Paths from top, with '/' between folders, in no particular order.
std::vector<std::string> sourcesOfTree(const std::filesystem::path& top);

}  // namespace vormtest

#pragma once
// Stored flashware files for the end-to-end tests: made here (an inner ZIP tree as the first
// entry of an outer ZIP, enciphered with the test's random key) and put into the external cache
// as the store keeps plain names; and what the tests read back from folders.
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "outside/VormFileStore/tests/StreamTestUtil.h"

namespace kydtest {

std::filesystem::path cacheFolder();

// Stores bytes as the file name of the category.
void storeFlashware(const std::string& name, const std::string& stored, const std::string& category = "FILE");

// The stored form of a flashware whose inner archive holds members.
std::string ruvex(const std::vector<fstest::ZipMember>& members);

// The stored form of a flashware whose inner archive is the bytes given.
std::string ruvexOfInner(const std::string& inner);

// Every regular file under folder, as relative path -> content.
std::map<std::string, std::string> treeOf(const std::filesystem::path& folder);

// Every path under folder.
std::set<std::string> pathsUnder(const std::filesystem::path& folder);

}  // namespace kydtest

#pragma once
// Test fixture piece: a fresh level-file folder (APPDATA) and the log stream captured in a file.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/TestEnv.h"

namespace vormtest {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Everything logged since construction (or the last clear()).
    std::string text() const;
    std::vector<std::string> lines() const;
    void clear();
    const std::filesystem::path& folder() const { return dir_.path(); }
    std::filesystem::path levelFile() const;

private:
    vormtest::TempDir dir_;
    FILE* file_;
    FILE* previous_;
};

}  // namespace vormtest

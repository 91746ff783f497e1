#pragma once
// Fixture of the Skarn tests: every subsystem unbound and at its default level before and after
// each test, a temp folder, and a reader for log files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "outside/Skarn/CLog.h"
#include "testsupport/TestEnv.h"

namespace skarntest {

inline void resetSkarn() {
    for (int s = 0; s < Vorm::LogSubSysCount; ++s) {
        const auto subsystem = static_cast<Vorm::TLogSubSys>(s);
        Vorm::CLog::SetPipe(subsystem, nullptr, "");
        Vorm::CLog::ReportingLevel(subsystem, Vorm::DefaultReportingLevel);
    }
}

inline std::vector<std::string> fileLines(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class SkarnTest : public ::testing::Test {
protected:
    void SetUp() override { resetSkarn(); }
    void TearDown() override { resetSkarn(); }

    // Binds a fresh file of the temp folder to the subsystem and returns its path.
    std::filesystem::path bindFile(Vorm::TLogSubSys subsystem, const std::string& name) {
        const auto path = dir / name;
        EXPECT_TRUE(Vorm::CLog::OpenPipe(subsystem, path.string(), Vorm::CLog::OpenMode::Replace));
        return path;
    }

    vormtest::TempDir dir;
};

}  // namespace skarntest

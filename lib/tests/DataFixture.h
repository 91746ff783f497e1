#pragma once
// Fixture of the data model tests: the description fixtures beside the test program, a temp
// folder for configuration, registry and hostile files, the log captured, and no process-wide
// data model left behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "lib/CData.h"
#include "lib/CLog.h"
#include "lib/tests/LogCapture.h"
#include "platform/env/Environment.h"
#include "testsupport/TestEnv.h"

namespace vormtest {

class DataFixture : public testing::Test {
protected:
    DataFixture() {
        ::setenv("PDU_ROOT_FILE", fixtures().c_str(), 1);
        ::setenv("PDU_CFG_FILE", (log.folder() / "absent.xml").c_str(), 1);
        ::setenv("VORM_REGISTRY", (log.folder() / "registry.reg").c_str(), 1);
        for (int& level : levels) level = CLog::WARN;
    }
    ~DataFixture() override {
        CData::DeleteInstance();
        ::unsetenv("PDU_ROOT_FILE");
        ::unsetenv("PDU_CFG_FILE");
    }
    // The folder of the test program, which holds the description fixtures.
    static std::string fixtures() { return vorm::platform::programFile().parent_path().string(); }
    std::string file(const std::string& name, const std::string& text) const {
        const auto path = log.folder() / name;
        vormtest::writeFile(path, text);
        return path.string();
    }
    // Logs DATA lines down to level.
    void logData(int level) {
        levels[CLog::DATA] = level;
        CLog::UseLevels(levels);
    }
    bool logged(const std::string& text) const { return log.text().find(text) != std::string::npos; }

    LogCapture log;
    int levels[CLog::SubsystemCount];
};

inline uint32_t thrownStatus(const std::function<void()>& f) {
    try {
        f();
    } catch (T_PDU_ERROR e) {
        return e;
    }
    return 0;
}

}  // namespace vormtest

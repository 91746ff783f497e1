// Main of every GoogleTest program: runs the tests in an isolated environment, so that nothing
// left on the machine (a registry file, a cache, a log folder) can hide a missing set-up step.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

#include "testsupport/TestEnv.h"

namespace vormtest {
void setIsolatedRoot(const std::filesystem::path& root);
}

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vormtest.XXXXXX";
    if (!mkdtemp(tmpl.data())) return 2;
    const std::filesystem::path root = tmpl;
    const auto sub = [&](const char* name) {
        auto p = root / name;
        std::filesystem::create_directories(p);
        return p.string();
    };
    setenv("HOME", sub("home").c_str(), 1);
    setenv("TMPDIR", sub("tmp").c_str(), 1);
    setenv("TEMP", (root / "tmp").c_str(), 1);
    setenv("TMP", (root / "tmp").c_str(), 1);
    setenv("XDG_CONFIG_HOME", sub("config").c_str(), 1);
    setenv("XDG_DATA_HOME", sub("data").c_str(), 1);
    setenv("XDG_CACHE_HOME", sub("cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", sub("run").c_str(), 1);
    setenv("APPDATA", (root / "config").c_str(), 1);
    setenv("LOCALAPPDATA", (root / "config").c_str(), 1);
    setenv("PROGRAMDATA", (root / "data").c_str(), 1);
    setenv("USERPROFILE", (root / "home").c_str(), 1);
    setenv("SYSTEMDRIVE", "", 1);
    setenv("VORM_REGISTRY", (root / "registry.reg").c_str(), 1);
    unsetenv("PDU_ROOT_FILE");
    unsetenv("PDU_CFG_FILE");
    vormtest::setIsolatedRoot(root);

    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    std::error_code ec;
    if (rc == 0 && !std::getenv("VORM_KEEP_TEST_DIR")) std::filesystem::remove_all(root, ec);
    return rc;
}

#pragma once
// A private temp folder for a fuzz target, made once per process and removed at exit; the level
// file and configuration look-ups are pointed into it so that nothing outside is touched.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

inline const std::filesystem::path& fuzzSandbox() {
    static const std::filesystem::path folder = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/vormfuzz.XXXXXX";
        if (!::mkdtemp(pattern.data())) std::abort();
        ::setenv("APPDATA", pattern.c_str(), 1);
        ::setenv("PDU_CFG_FILE", (pattern + "/absent.xml").c_str(), 1);
        ::setenv("VORM_REGISTRY", (pattern + "/absent.reg").c_str(), 1);
        return std::filesystem::path(pattern);
    }();
    // Registered once folder is made, so that it runs before folder is destroyed.
    static const bool removed = [] {
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        });
        return true;
    }();
    (void)removed;
    return folder;
}

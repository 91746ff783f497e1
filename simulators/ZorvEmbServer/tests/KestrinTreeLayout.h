#pragma once
// Lays the Kestrin tree of scripts/demo-setup.sh out in a folder, from the files of this build
// (VORM_SOURCE_DIR and VORM_BINARY_DIR name the checkout and the build folder).
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "testsupport/TestEnv.h"

namespace vormtest {

// True when no process runs the program file (the tree's ZORV_EMB has ended).
inline bool noProcessRuns(const std::filesystem::path& program) {
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator("/proc")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path() / "exe", error) == program) return false;
    }
    return true;
}

// True when the script ran and succeeded. The tree's server port stays claimed by this process,
// also after the script has ended, until the server listens.
inline bool layOutKestrinTree(const std::filesystem::path& folder) {
    const uint16_t port = freeLoopbackPort();
    if (port == 0) return false;
    const std::string portText = std::to_string(port);
    ::setenv("VORM_BUILD_DIR", VORM_BINARY_DIR, 1);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/bin/bash", "bash", VORM_SOURCE_DIR "/scripts/demo-setup.sh", "kestrin", folder.c_str(),
                portText.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = -1;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace vormtest

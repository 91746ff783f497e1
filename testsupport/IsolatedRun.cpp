/*
 * Gives the process a temp folder of its own and points its environment variables there. The
 * constructor hands the folder to setIsolatedRoot, and finish gets it back from isolatedRoot, so
 * finish relies on a constructed run. isolateUntilExit ties both to the life of the process.
 */
#include "testsupport/IsolatedRun.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "testsupport/TestEnv.h"

namespace vormtest {
void setIsolatedRoot(const std::filesystem::path& root);
const std::filesystem::path& isolatedRoot();

namespace {

// The thread sanitizer's runtime starts a thread of its own at a process's first thread start
// and keeps it: started here, before any test counts the process's threads, so that each count
// holds it alike.
void startSanitizerThread() {
#if defined(__SANITIZE_THREAD__)
    std::thread([] {}).join();
    settledThreadCount(2);
#endif
}

}  // namespace

IsolatedRun::IsolatedRun() {
    // A write to a pipe or socket whose reader has gone then fails with EPIPE instead of ending
    // the process.
    std::signal(SIGPIPE, SIG_IGN);
    startSanitizerThread();
    // Read before TMPDIR is replaced below, so the new folder lies in the caller's temp folder.
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vormtest.XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so tmpl holds the real name afterwards.
    if (!mkdtemp(tmpl.data())) std::exit(2);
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
    std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
    setenv("APPDATA", (root / "config").c_str(), 1);
    setenv("LOCALAPPDATA", (root / "config").c_str(), 1);
    setenv("PROGRAMDATA", (root / "data").c_str(), 1);
    setenv("USERPROFILE", (root / "home").c_str(), 1);
    setenv("SYSTEMDRIVE", "", 1);
    setenv("VORM_REGISTRY", (root / "registry.reg").c_str(), 1);
    unsetenv("PDU_ROOT_FILE");
    unsetenv("PDU_CFG_FILE");
    setIsolatedRoot(root);
}

void isolateUntilExit() {
    // The initializer of a static runs once, so later calls neither make a second folder nor
    // register a second handler.
    static const bool made = [] {
        static IsolatedRun run;
        static const pid_t owner = ::getpid();
        std::atexit([] {
            if (::getpid() == owner) run.finish(0);
        });
        return true;
    }();
    (void)made;
}

int IsolatedRun::finish(int rc) {
    std::error_code ec;
    // With the error code, a removal that fails neither throws nor changes the run's result.
    if (rc == 0 && !std::getenv("VORM_KEEP_TEST_DIR")) std::filesystem::remove_all(isolatedRoot(), ec);
    return rc;
}

}  // namespace vormtest

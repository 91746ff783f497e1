#pragma once
// Running transfers in tests: their log lines captured, and a transfer in a child process (that a
// test may kill at a moment of its steps).
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include <sys/wait.h>
#include <unistd.h>

#include "outside/Skarn/CLog.h"
#include "testsupport/TestEnv.h"

namespace kydtest {

// The log lines of the transfers run while the object lives.
class CapturedLog {
public:
    explicit CapturedLog(std::filesystem::path file) : file_(std::move(file)), log_(std::fopen(file_.c_str(), "w")) {
        previous_ = Vorm::CLog::SetPipe(Vorm::logAPP, log_, file_.string());
    }
    ~CapturedLog() { restore(); }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;
    std::string text() {
        restore();
        return vormtest::readFile(file_);
    }

private:
    void restore() {
        if (!log_) return;
        Vorm::CLog::SetPipe(Vorm::logAPP, previous_, "");
        std::fclose(std::exchange(log_, nullptr));
    }

    std::filesystem::path file_;
    FILE* log_;
    FILE* previous_ = nullptr;
};

// The wait status of a child process that runs body and ends with the code body answers; -1 when
// it cannot be started or waited for.
inline int statusOfChild(const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) ::_exit(body());
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child ? status : -1;
}

}  // namespace kydtest

#pragma once
// Test helper: a child process that holds a TimedNamedMutex until it is killed.
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/namedmutex/TimedNamedMutex.h"

namespace vormtest {

// Forks a child that opens the mutex of that name and holds it; returns its pid once it holds
// it, or -1 when it could not.
inline pid_t forkHoldingMutex(const std::string& name) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        auto mine = vorm::platform::TimedNamedMutex::open(name);
        if (!mine || !mine->acquire(std::chrono::milliseconds(5000))) ::_exit(1);
        char c = 1;
        if (::write(ready[1], &c, 1) != 1) ::_exit(1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    const bool holding = pid > 0 && ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    if (!holding && pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return holding ? pid : -1;
}

inline void killChild(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

}  // namespace vormtest

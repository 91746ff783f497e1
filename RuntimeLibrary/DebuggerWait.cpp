/*
 * Polls the tracer's process id in the status file that Linux keeps for each process; a missing
 * file, line or number counts as not attached.
 */
#include "RuntimeLibrary/DebuggerWait.h"

#include <fstream>
#include <string>
#include <thread>

namespace vorm {

bool DebuggerAttached() {
    std::ifstream status("/proc/self/status");
    std::string line;
    static const std::string key = "TracerPid:";
    while (std::getline(status, line)) {
        if (line.compare(0, key.size(), key) != 0) continue;
        try {
            return std::stol(line.substr(key.size())) != 0;
        } catch (const std::exception&) {
            return false;
        }
    }
    return false;
}

// A pause follows the last failed check too: the defaults block for about 20 seconds.
void WaitForDebugger(int tries, std::chrono::milliseconds pause) {
    for (int i = 0; i < tries; ++i) {
        if (DebuggerAttached()) return;
        std::this_thread::sleep_for(pause);
    }
}

}  // namespace vorm

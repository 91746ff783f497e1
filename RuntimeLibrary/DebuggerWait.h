#pragma once
// Waiting for a debugger to attach to the process.
#include <chrono>

namespace vorm {

// True when a debugger (any tracer) is attached: TracerPid of /proc/self/status is not 0.
bool DebuggerAttached();

// Checks up to `tries` times, one second apart, and returns as soon as a debugger is attached.
void WaitForDebugger(int tries = 20, std::chrono::milliseconds pause = std::chrono::seconds(1));

}  // namespace vorm

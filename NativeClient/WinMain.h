#pragma once
// Start-up of every role of the program: browser process (no "type"), render process
// ("renderer", inside the engine's web processes) and other sub-processes.
#include "platform/cef/CefApp.h"

// Exit codes besides the sub-process codes.
inline constexpr int ExitLogFolderFailed = 1;
inline constexpr int ExitStartFailed = 2;  // no display, or no window could be created

int WinMain(const CefMainArgs& args);

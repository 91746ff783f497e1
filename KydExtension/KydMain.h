#pragma once
// Start-up of KydExtension: command line, log file, then the usage text, the console report or
// the request service on standard input and output until the input ends.
#include <chrono>

#include "KydExtension/KydService.h"

namespace kyd {

// How long "-t" keeps the events enabled before requests are read.
inline constexpr std::chrono::seconds DefaultTriggerWindow{180};

// main's body; the exit code.
int KydMain(int argc, char* argv[], std::chrono::seconds triggerWindow = DefaultTriggerWindow,
            const FlashwareSizeSwitches& sizeSwitches = {});

}  // namespace kyd

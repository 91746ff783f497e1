#pragma once
// Start-up of KydExtension: command line, log file, then the usage text, the console report or
// the request service on standard input and output until the input ends.
namespace kyd {

// main's body; the exit code.
int KydMain(int argc, char* argv[]);

}  // namespace kyd

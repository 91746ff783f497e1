// Test child: appends lines to a log file through the logging library, as the programs do.
// Arguments: the log file, the number of lines, and a path that does not exist, which is probed
// just before and just after those lines (marks for a trace of the system calls between them).
// One line is written first, so that what is done once per process or thread is done before.
#include <cstdlib>
#include <unistd.h>

#include "outside/Skarn/CLog.h"

int main(int argc, char* argv[]) {
    if (argc != 4) return 2;
    if (!Vorm::CLog::OpenPipe(Vorm::logAPP, argv[1], Vorm::CLog::OpenMode::Append)) return 3;
    const int lines = std::atoi(argv[2]);
    VORM_LOG(Vorm::logINFO, "main") << "first";
    if (::access(argv[3], F_OK) == 0) return 4;
    for (int i = 0; i < lines; ++i) VORM_LOG(Vorm::logINFO, "main") << "line " << i;
    if (::access(argv[3], F_OK) == 0) return 4;
    return 0;
}

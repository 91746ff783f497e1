#pragma once
// A file written whole or not at all: the bytes go to a temporary file beside it (".<name>.XXXXXX",
// removed when a SIGINT, SIGTERM or SIGHUP ends the process meanwhile), which is synced and then
// renamed over the file, and the folder synced when it can be opened. The file keeps the mode it had; a new one gets
// 0666 less the umask. On a failure the temporary file is removed and the file is as it was. A
// link is followed (the file it names is replaced); an existing file that is no regular one (a
// device, a pipe) is written to as it is.
#include <string>

namespace vormtools {

// Throws std::runtime_error "cannot write <path>: <reason>".
void writeWholeFile(const std::string& path, const std::string& bytes);

}  // namespace vormtools

#pragma once
// The runtime's log files: one per log subsystem, in the log folder below the temp path.
#include <string>

namespace vorm {

// Creates the log folder (private below the temp folder), initialises the logging library with
// tmpPath and binds every subsystem's file, opened for appending. A file that cannot be opened
// leaves its subsystem without a file, which standard error and app.log are told; when the folder
// cannot be made (or is another user's) no file is opened, which standard error is told, and every
// subsystem keeps why for GetLog. Returns the log folder.
std::string SetUpLogs(const std::string& tmpPath, const std::string& logPath);

}  // namespace vorm

#pragma once
// Where the shared level file "DEBUG.CFG" of the D-PDU tools lives: the expansion of
// "%APPDATA%\Harlund\PDUAPI\DEBUG.CFG" through the suite's Windows folder mapping.
#include <filesystem>

// The folder, "%APPDATA%\Harlund\PDUAPI\".
std::filesystem::path DebugLevelFolder();
// The file, "%APPDATA%\Harlund\PDUAPI\DEBUG.CFG".
std::filesystem::path DebugLevelFile();

#pragma once
// Where the browser process finds the render library: a folder of its own beside the program,
// named after the program's file with "-render" appended.
#include <string>

std::string CefRenderLibraryFolder();

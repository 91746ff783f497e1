#pragma once
// Folder of the module (shared library or program) that holds this code, ending in "/".
// In a program the folder of the running program's file; in a shared library its own folder.
#include <string>

// Throws std::runtime_error when the module's file name cannot be had.
std::string ModuleFolder();

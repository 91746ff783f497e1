/*
 * Builds both paths through one helper, which expands the environment variable first and
 * normalises the result, without creating or opening anything.
 */
#include "lib/LevelFilePath.h"

#include "platform/env/Environment.h"

namespace {

std::filesystem::path expanded(const char* windowsPath) {
    return vorm::platform::normalisePath(vorm::platform::expandEnvironment(windowsPath));
}

}  // namespace

std::filesystem::path DebugLevelFolder() { return expanded("%APPDATA%\\Harlund\\PDUAPI\\"); }

std::filesystem::path DebugLevelFile() { return expanded("%APPDATA%\\Harlund\\PDUAPI\\DEBUG.CFG"); }

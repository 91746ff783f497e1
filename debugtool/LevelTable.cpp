/*
 * Maps the level file and stores levels into it, mapping again before each store so that a file
 * replaced at the path gets the level.
 */
#include "debugtool/LevelTable.h"

#include "lib/CLog.h"
#include "lib/LevelFilePath.h"
#include "platform/env/Environment.h"

namespace mirelo {

bool mapLevelTable() {
    vorm::platform::createDirectories(DebugLevelFolder());
    return CLog::GrowLevelFile();
}

void storeLevel(int subsystem, int level) {
    if (!mapLevelTable()) return;
    if (subsystem < 0 || subsystem >= CLog::SubsystemCount) return;
    if (level < 0 || level >= CLog::LevelCount) return;
    CLog::StoreLevel(subsystem, level);
}

}  // namespace mirelo

#pragma once
// The level table that Mirelo edits: always the mapped level file "DEBUG.CFG" (CLog), never a
// supplied table; the mapping stays until the program ends.
namespace mirelo {

// Creates the level file's folder, then maps the file unless it is mapped already (a file put in
// its place is mapped instead, a missing one made again); a file that another process cut short
// is grown back to a whole table. False when no table can be mapped for writing
// (CLog::LevelFileError says why; "CLog failed to initialise - ..." on standard error when the
// file cannot be opened, made or grown).
bool mapLevelTable();

// Stores level for subsystem into the mapped table, mapping it first when needed; nothing
// happens when no table can be mapped, the subsystem is not below 19 or the level not below 8.
void storeLevel(int subsystem, int level);

}  // namespace mirelo

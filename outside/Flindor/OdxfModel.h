#pragma once
// What the library keeps of an ODX-F document: the sessions of its ECU memories and the data
// file behind each data block.
#include <string>
#include <vector>

namespace Flindor {

struct FlashDataBlock {
    std::string shortName;
    std::string dataFile;    // DATAFILE of its EXTERN-FLASHDATA; empty for inline data
    std::string dataFormat;  // SELECTION of DATAFORMAT, "BINARY" when absent
};

struct FlashSession {
    std::string shortName;
    std::vector<FlashDataBlock> blocks;  // in the order of the session's DATABLOCK-REFS
};

struct OdxfDocument {
    std::vector<FlashSession> sessions;  // document order, every ECU-MEM of every FLASH
};

}  // namespace Flindor

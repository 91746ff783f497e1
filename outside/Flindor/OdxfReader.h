#pragma once
// Reads the FLASH part of an ODX-F document: ECU-MEM, SESSION, DATABLOCK and FLASHDATA down to
// the DATAFILE name. The XML goes through the suite's hardened parser.
#include <istream>

#include "outside/Flindor/OdxfModel.h"

namespace Flindor {

// Throws vorm::xml::XmlError for XML that does not parse and std::runtime_error for a document
// without FLASH or with a reference to an unknown ID.
OdxfDocument readOdxf(std::istream& odxf);

}  // namespace Flindor

#pragma once
// Reads an ODX document (DIAG-LAYER-CONTAINERs with their variants) into the services this
// library executes. The XML goes through the suite's hardened parser.
#include <istream>

#include "outside/Dessel/OdxModel.h"

namespace Dessel {

// Throws vorm::xml::XmlError for XML that does not parse and std::runtime_error for a document
// without a DIAG-LAYER-CONTAINER. Services that use constructs this library does not read are
// kept, marked unsupported.
OdxDocument readOdx(std::istream& odx);

}  // namespace Dessel

// The ODX-F reader on arbitrary bytes: a document, or a refusal (XML fault, no FLASH, unknown
// reference); never a crash, a hang or an unbounded allocation.
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

#include "outside/Flindor/OdxfReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    try {
        Flindor::readOdxf(in);
    } catch (const std::runtime_error&) {
    }
    return 0;
}

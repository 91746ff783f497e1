// The ODX reader on arbitrary bytes: a document, or a refusal (XML fault or no container);
// never a crash, a hang or an unbounded allocation.
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

#include "outside/Dessel/OdxReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    try {
        Dessel::readOdx(in);
    } catch (const std::runtime_error&) {
    }
    return 0;
}

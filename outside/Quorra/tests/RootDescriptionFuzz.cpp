// The D-PDU API root description file reader on arbitrary bytes: entries, or a refusal with the
// parser's text; never a crash, a hang or an unbounded allocation.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "outside/Quorra/RootDescription.h"
#include "testsupport/MemoryFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static vormtest::MemoryFile file;
    file.assign(data, size);
    try {
        ComInterface::readRootDescription(file.path());
    } catch (const std::runtime_error& e) {
        if (std::string(e.what()).empty()) std::abort();
    }
    return 0;
}

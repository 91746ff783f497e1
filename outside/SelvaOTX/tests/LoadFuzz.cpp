// Fuzz target of the document loader: any bytes either load or fail with OTXSequenceException.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "outside/SelvaOTX/Sequencer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    try {
        selvaotx::CreateSequencer(in);
    } catch (const selvaotx::OTXSequenceException&) {
    }
    return 0;
}

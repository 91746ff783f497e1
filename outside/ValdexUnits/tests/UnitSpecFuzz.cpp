// The unit specification reader, through the shared XML helper, on arbitrary bytes: it reads a
// specification whose look-ups hold, or refuses the text with a clear error.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

#include "outside/ValdexUnits/UnitSpecification.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    try {
        const auto spec = OTX::UnitSpecification::Parse(in);
        for (const auto& unit : spec->Units())
            if (!spec->FindUnit(unit.name)) std::abort();
        for (const auto& group : spec->CountryGroups()) {
            if (!spec->FindCountryGroup(group.name)) std::abort();
            group.displayName("de-AT");
        }
    } catch (const std::runtime_error& e) {
        if (std::string(e.what()).empty()) std::abort();
    }
    return 0;
}

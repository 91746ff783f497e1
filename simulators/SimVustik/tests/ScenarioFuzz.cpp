// parseScenario on arbitrary bytes: it reads a scenario or refuses the text with a line number;
// nothing else escapes, and what it reads stays in the documented ranges.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "simulators/SimVustik/Scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const auto scenario = vorm::simvustik::parseScenario(text);
        if (scenario.sizeMb < 1 || scenario.sizeMb > 4096 || scenario.serial.empty() || scenario.volumeId.empty())
            std::abort();
    } catch (const std::runtime_error& e) {
        if (std::string(e.what()).rfind("scenario line ", 0) != 0) std::abort();
    }
    return 0;
}

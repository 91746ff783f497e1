// The scenario reader of the simulated D-PDU API on arbitrary text: a scenario, or a refusal
// that names the line.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "simulators/SimPDU/Scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const simpdu::Scenario scenario = simpdu::parseScenario(std::string(reinterpret_cast<const char*>(data), size));
        for (const auto& module : scenario.modules)
            if (scenario.find(module.hMod) == nullptr) std::abort();
    } catch (const std::runtime_error& e) {
        if (std::string(e.what()).rfind("line ", 0) != 0) std::abort();
    }
    return 0;
}

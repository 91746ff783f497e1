// A simulated module's scenario text on arbitrary bytes: it is read or refused with a
// std::runtime_error; what is read has an address and only known answer steps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>

#include "simulators/SimVciModule/Scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::set<std::string> kinds{"progress", "event", "foreign", "delay", "success", "fail",
                                             "echo", "sized", "drop", "reset", "oversized", "silence"};
    try {
        const vorm::simvci::Scenario s = vorm::simvci::parseScenario(std::string(reinterpret_cast<const char*>(data), size));
        if (s.address.empty()) std::abort();
        for (const auto& [name, steps] : s.answers)
            for (const auto& step : steps)
                if (!kinds.count(step.kind)) std::abort();
    } catch (const std::runtime_error&) {
    }
    return 0;
}

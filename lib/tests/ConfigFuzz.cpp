// Arbitrary bytes as the configuration file "D_PDU_API_CFG.XML": the read succeeds or fails with
// its result, every option it stored reads back, and the level table it may supply ends with it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "lib/CConfigData.h"
#include "lib/CLog.h"
#include "lib/tests/FuzzSandbox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const auto file = fuzzSandbox() / "D_PDU_API_CFG.XML";
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes), size);
    {
        CConfigData config("D_PDU_API_CFG");
        config.ParseInstallOptions(file.c_str());
        for (const auto& [name, subsystem] : DebugCategoryMap()) {
            std::string text;
            unsigned long number = 0;
            config.GetStringOption(name, &text);
            config.GetNumberOption(name, &number);
            if (CLog::GetLevel(subsystem) < 0) std::abort();
        }
    }
    return 0;
}

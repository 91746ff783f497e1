// The simulated VCI runtime's scenario file on arbitrary bytes: the runtime starts (or answers
// the status the file injects) and every list it gives fits the size it announced.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "outside/nurv/NurvRt.h"
#include "testsupport/FuzzSandbox.h"

namespace {

// The two-call protocol: the size, then the filled buffer of exactly that size.
template <typename Call>
std::vector<unsigned char> fetched(Call call) {
    // A refusal of either call gives an empty vector, which callers take as nothing to check.
    std::uint32_t size = 0;
    if (call(&size, nullptr) != NurvOk) return {};
    std::vector<unsigned char> buffer(size);
    // The call may overwrite its size argument, so it gets a copy and the announced size stays
    // available for the comparison.
    std::uint32_t given = size;
    if (call(&given, buffer.data()) != NurvOk) return {};
    if (given != size) std::abort();
    return buffer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string scenario = (vormtest::fuzzSandbox() / "nurv.scenario").string();
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before the runtime starts.
    std::ofstream(scenario, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);
    // Inputs share one path, so a file left by the previous input is removed first.
    std::filesystem::remove(scenario + ".calls");
    ::setenv("NURV_SIM_SCENARIO", scenario.c_str(), 1);
    if (NurvRtConstruct(nullptr) != NurvOk) {
        NurvRtDestruct();
        return 0;
    }
    fetched([](std::uint32_t* n, unsigned char* b) { return NurvRtGetAppsPC(n, b); });
    const std::vector<unsigned char> ids = fetched([](std::uint32_t* n, unsigned char* b) { return NurvRtGetModuleIds(n, b); });
    if (ids.size() >= sizeof(NurvList)) {
        NurvList list;
        std::memcpy(&list, ids.data(), sizeof list);
        // The count is widened before multiplying, so that a large 32-bit value does not wrap and
        // match by accident. For 3 modules the list must be the header plus three entries, to the
        // byte.
        if (sizeof(NurvList) + std::size_t(list.count) * NurvModuleEntrySize != ids.size()) std::abort();
        // At most 16 modules are opened, to bound the time per input; the size check above covers
        // the full count.
        for (std::uint32_t i = 0; i < list.count && i < 16; ++i) {
            const unsigned char* entry = ids.data() + sizeof(NurvList) + i * NurvModuleEntrySize;
            std::uint32_t serial = 0, interfaceId = 0;
            // Fields are copied out bytewise, as an entry need not be aligned for a 32-bit read.
            std::memcpy(&serial, entry + 4, 4);
            std::memcpy(&interfaceId, entry + 8, 4);
            fetched([serial](std::uint32_t* n, unsigned char* b) { return NurvRtGetModuleInfo_4(serial, n, b); });
            NurvHandle handle{};
            if (NurvRtConnect(serial, interfaceId, &handle) == NurvOk) {
                fetched([&](std::uint32_t* n, unsigned char* b) { return NurvRtGetAppsVCI(handle, serial, 0, n, b); });
                // Closed before the next round, since a serial listed twice would otherwise still
                // be connected.
                NurvRtDisconnect(handle);
            }
        }
    }
    // All inputs run in one process, so the runtime is taken down for the next construct.
    NurvRtDestruct();
    return 0;
}

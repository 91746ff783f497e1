// Store names on arbitrary bytes, both ways: a name is refused or becomes one safe folder entry
// that decodes back to it; an entry decodes to nothing or to the one name whose spelling it is.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "outside/VormFileStore/StoreNames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        const std::string entry = Vorm::Fs::EncodeStoreName(bytes);
        if (entry.empty() || entry[0] == '.' || entry.find_first_of(std::string("/\0", 2)) != std::string::npos ||
            entry.size() > 255 || Vorm::Fs::DecodeStoreName(entry) != bytes)
            std::abort();
    } catch (const std::runtime_error&) {
    }
    if (const auto name = Vorm::Fs::DecodeStoreName(bytes))
        if (Vorm::Fs::EncodeStoreName(*name) != bytes) std::abort();
    Vorm::Fs::MatchesPattern(bytes.substr(0, size / 2), bytes.substr(size / 2));
    return 0;
}

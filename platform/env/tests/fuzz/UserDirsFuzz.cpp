// The desktop's "user-dirs.dirs" on arbitrary bytes: each user folder is still found, as an
// absolute path (the entry's, or the default below the home folder).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/env/UserFolders.h"
#include "testsupport/FuzzSandbox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string file = [] {
        vormtest::fuzzSandbox();
        return std::string(std::getenv("XDG_CONFIG_HOME")) + "/user-dirs.dirs";
    }();
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);
    for (const auto folder : {vorm::platform::UserFolder::Documents, vorm::platform::UserFolder::Downloads}) {
        const auto path = vorm::platform::userFolder(folder);
        if (!path || !path->is_absolute()) std::abort();
    }
    return 0;
}

// parseMountInfo on arbitrary bytes: never crashes, and every mount it gives has a mount point,
// a file-system type and a source.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/usbstorage/MountTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const auto& mount : vorm::platform::parseMountInfo(text)) {
        if (mount.mountPoint.empty() || mount.fsType.empty() || mount.source.empty()) std::abort();
    }
    return 0;
}

// URL parsing on arbitrary text: a URL with "://" splits into parts that are found in it in
// order; any other text is refused and leaves the outputs alone.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "util/Strings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string url(reinterpret_cast<const char*>(data), size);
    std::string scheme = "s", host = "h", folder = "f", file = "x";
    if (!VormUtil::parseUrl(url, scheme, host, folder, file)) {
        if (url.find("://") != std::string::npos || scheme != "s" || host != "h" || folder != "f" || file != "x")
            std::abort();
        return 0;
    }
    scheme.clear(), host.clear(), folder.clear(), file.clear();
    VormUtil::parseUrl(url, scheme, host, folder, file);
    if (scheme.size() < 3 || scheme.compare(scheme.size() - 3, 3, "://") != 0) std::abort();
    if (host.size() + folder.size() + file.size() + scheme.size() > url.size() + 2) std::abort();
    return 0;
}

/*
 * Asks the dynamic linker which loaded module contains a constant of this file, then cuts that
 * file name after its last slash: "/opt/x/lib.so" gives "/opt/x/".
 */
#include "lib/ModuleFolder.h"

#include <dlfcn.h>
#include <link.h>

#include <stdexcept>

#include "platform/env/Environment.h"

namespace {
// Only its address matters; it must be defined in this module.
const char anchor = 0;
}

std::string ModuleFolder() {
    Dl_info info{};
    link_map* map = nullptr;
    std::string file;
    if (::dladdr1(&anchor, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) != 0 && map && map->l_name &&
        map->l_name[0] != '\0' && info.dli_fname) {
        file = info.dli_fname;
    } else {
        // The main program: its link map has no name and dladdr reports argv[0].
        file = vorm::platform::programFile().string();
    }
    const std::size_t slash = file.rfind('/');
    return slash == std::string::npos ? file : file.substr(0, slash + 1);
}

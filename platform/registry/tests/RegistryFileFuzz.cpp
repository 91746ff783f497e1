// The registry file reader on arbitrary bytes (UTF-8 or UTF-16LE text): it reads a document or
// refuses the file with BadFile, and a document answers look-ups without failing.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/registry/Document.h"
#include "platform/registry/Registry.h"
#include "testsupport/MemoryFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static vormtest::MemoryFile file;
    static const bool named = ::setenv("VORM_REGISTRY", file.path().c_str(), 1) == 0;
    if (!named) std::abort();
    file.assign(data, size);
    try {
        const auto document = vorm::registry::loadDocument();
        if (!document) std::abort();  // the file exists
        for (const char* key : {"HKEY_LOCAL_MACHINE\\SOFTWARE\\D-PDU API", "HKLM\\Software\\Other"})
            for (const std::string& name : document->valueNames(key))
                if (!document->find(key, name)) std::abort();
    } catch (const vorm::registry::BadFile&) {
    }
    return 0;
}

// The reader of zorvPDU.ini: any text is read without fault, reads the same after it is written
// out again, and a value set (as the path keys are written back) reads back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pduapi/IniFile.h"

using zorvpdu::IniFile;

namespace {

struct Key {
    const char* section;
    const char* name;
    std::size_t buffer;
};
// The keys the library reads, with the buffers it reads them into (0: whole).
constexpr Key Keys[] = {{"Config", "LogPath", 0}, {"D-PDU_API", "Target_Dll", 0}, {"Config", "ActivePrint", 10},
                        {"Config", "Mode", 10},   {"Config", "LogFlags", 10},     {"Config", "Port", 10}};

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IniFile ini = IniFile::parse(std::string(reinterpret_cast<const char*>(data), size));
    const IniFile again = IniFile::parse(ini.text());
    for (const Key& key : Keys) {
        const std::string value = ini.get(key.section, key.name, "default", key.buffer);
        check(key.buffer == 0 || value.size() < key.buffer);
        check(again.get(key.section, key.name, "default", key.buffer) == value);
    }
    for (const Key& key : Keys) {
        if (key.buffer != 0) continue;
        const std::string value = ini.get(key.section, key.name, "default", 0);
        ini.set(key.section, key.name, value);
        check(IniFile::parse(ini.text()).get(key.section, key.name, "", 0) == value);
    }
    return 0;
}

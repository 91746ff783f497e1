// The reader of zorvPDU.ini: any text is read without fault, reads the same after it is written
// out again, and a value set (as the path keys are written back) reads back unchanged. The text is
// also the ini beside a library file in a private folder, read by the library's settings reader:
// its paths are the ini's (or the defaults), its port always one, and the file it writes back
// gives the same settings when it is read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "pduapi/IniFile.h"
#include "pduapi/Settings.h"

using zorvpdu::IniFile;
using zorvpdu::Settings;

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

// A private folder of the temp folder for the ini, removed at exit.
struct Folder {
    std::string path;
    Folder() {
        const char* temp = std::getenv("TMPDIR");
        std::string pattern = std::string(temp && *temp ? temp : "/tmp") + "/zorv-ini-fuzz.XXXXXX";
        if (!::mkdtemp(pattern.data())) std::abort();
        path = pattern;
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

bool same(const Settings& a, const Settings& b) {
    return a.logPath == b.logPath && a.targetPath == b.targetPath && a.activePrint == b.activePrint &&
           a.mode == b.mode && a.logFlags == b.logFlags && a.port == b.port && a.refusedPort == b.refusedPort;
}

void readAsSettings(const std::string& text) {
    static const Folder folder;
    const std::string library = folder.path + "/libzorvEmbPDU.so";
    std::ofstream(folder.path + "/zorvPDU.ini", std::ios::binary | std::ios::trunc) << text;
    const Settings first = zorvpdu::readSettings(library);
    const IniFile ini = IniFile::parse(text);
    check(first.iniPath == folder.path + "/zorvPDU.ini");
    check(first.logPath == ini.get("Config", "LogPath", folder.path + "/log.txt", 0));
    check(first.targetPath == ini.get("D-PDU_API", "Target_Dll", folder.path + "/libBRENMAR-VCI.so", 0));
    check(first.port != 0 && (first.refusedPort.empty() || first.port == zorvpdu::DefaultPort));
    check(same(zorvpdu::readSettings(library), first));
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
    readAsSettings(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}

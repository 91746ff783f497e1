/*
 * Reads the JSON files of a folder, by default the program's own, into one list value. Each file
 * is read whole and parsed by itself, so a failure costs that file alone, and a folder that cannot
 * be listed gives an empty list.
 */
#include "NativeClient/renderer/ExtensionManifest.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "outside/Skarn/CLog.h"
#include "platform/cef/CefApp.h"

std::string GetExecutableDirectory() { return CefGetProgramDirectory(); }

namespace ExtensionManifest {

COtxValue Read() { return Read(GetExecutableDirectory()); }

COtxValue Read(const std::string& folder) {
    OTX::ValueList manifests;
    std::error_code error;
    // The error_code forms report instead of throwing: a listing error, at the start or midway,
    // ends the loop, and what was parsed until then is still returned.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::filesystem::path& path = it->path();
        if (path.extension() != ".json") continue;
        VORM_LOG(Vorm::logTRACE, "ExtensionManifest::Read") << "Reading " << path.string();
        std::error_code kind;
        if (!it->is_regular_file(kind)) continue;
        std::ifstream file(path);
        if (!file) continue;
        std::ostringstream text;
        text << file.rdbuf();
        try {
            manifests.push_back(OTX::FromJSON(text.str()));
        } catch (const std::exception& e) {
            // A broken file does not keep the others from being read.
            VORM_LOG(Vorm::logWARNING, "ExtensionManifest::Read") << "Skipped " << path.string() << ": " << e.what();
        }
    }
    return COtxList(manifests);
}

}  // namespace ExtensionManifest

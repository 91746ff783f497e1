#pragma once
// Extension manifests: the JSON files beside the program, each naming one page object and the
// extension program behind it.
#include <string>

#include "outside/Valdex/Valdex.h"

// The program's folder; in a render process the folder of the browser process's program.
std::string GetExecutableDirectory();

namespace ExtensionManifest {

// Every file of the program's folder whose name ends in ".json" (exact case), parsed, in the
// order of the folder listing. A file that cannot be read or parsed is left out with a log line.
COtxValue Read();
COtxValue Read(const std::string& folder);

}  // namespace ExtensionManifest

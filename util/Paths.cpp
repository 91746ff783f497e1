/*
 * Turns path texts into usable ones by expanding environment references, unifying separators and
 * anchoring relative names at the program's folder. A folder is created from its split and
 * rejoined path, so the platform call sees "/" as the separator.
 */
#include "util/Paths.h"

#include <stdexcept>

#include "platform/env/Environment.h"
#include "util/Strings.h"

namespace VormUtil {

namespace {
constexpr size_t kMaxPath = 260;
}

std::string expandEnv(const std::string& text) { return vorm::platform::expandEnvironment(text); }

std::string joinPath(const std::vector<std::string>& parts) {
    std::string path;
    for (const auto& part : parts) path += part + "/";
    return path;
}

bool createDirectories(const std::string& path, std::string* why) {
    // An absolute path survives this: "/a\b" splits into "", "a" and "b", which join to "/a/b/".
    return vorm::platform::createDirectories(joinPath(split(path, {'/', '\\'})), why);
}

std::string modulePath(const std::string& relative) {
    if (relative.size() > kMaxPath) throw std::runtime_error("path length exceeds: " + std::to_string(kMaxPath));
    if (relative.at(0) == '/') return relative;
    const std::string program = vorm::platform::programFile().string();
    const size_t slash = program.rfind('/');
    if (slash == std::string::npos) return relative;
    return program.substr(0, slash + 1) + relative;
}

}  // namespace VormUtil

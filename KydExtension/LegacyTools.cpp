/*
 * Finds, checks and starts the external tools chosen by the "legacyToolId" parameter. The three
 * request classes turn the parameter into an id and the id into a constant Tool record, whose
 * folder, program and mutex name drive the rest. Launching has two stages: LegacyToolLaunchPlan
 * decides what to start without starting it, then LaunchLegacyTool builds the argument list and
 * environment from that plan and spawns the program. The classes keep no state, so each request
 * works out its paths afresh.
 */
#include "KydExtension/LegacyTools.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "KydExtension/WindowsHelpers.h"
#include "outside/Skarn/CLog.h"
#include "outside/Valdex/Valdex.h"
#include "platform/env/Environment.h"
#include "platform/namedmutex/NamedMutex.h"
#include "platform/process/Process.h"

namespace kyd {

namespace {

struct Tool {
    const char* folder;
    const char* program;  // "X.exe" is the program X
    const char* mutex;
};

const Tool Fenk{"%SYSTEMDRIVE%\\Fenk_Q47\\Lib\\Application", "FenkLauncher_Q47", "FenkQ47"};
const Tool Drovik{"%SYSTEMDRIVE%\\DROVIK_LX\\System\\Application\\bin", "Drovik4", "DRKSupplementAppShare"};
const char* const StarterKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\StartFenk.exe";
const char* const FenkConfig = "..\\..\\Config\\configFenk.xml";
const char* const FenkPathAdditions[] = {"..\\Lindqvar", "..\\Drivers", "..\\Ovbundle", "..\\Ext"};

// Variables are replaced first, so that normalising also covers the text they expand to.
std::string expanded(const char* text) {
    return vorm::platform::normalisePath(vorm::platform::expandEnvironment(text));
}

int toolId(const COtxValue& parameters) {
    // Only the low 32 bits count: 4294967298 (2^32 + 2) is read as 2.
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(OTX::GetParameter(parameters, "legacyToolId", OTX::EmptyType).Int()));
}

const Tool& toolOf(int id) {
    // Ids 1 and 2 share one record; they differ only in LegacyToolLaunchPlan. Id 3 is refused like
    // other unknown ids.
    if (id == 1 || id == 2) return Fenk;
    if (id == 4) return Drovik;
    throw std::runtime_error("Invalid_LegacyToolId: " + std::to_string(id) + " is not supported.");
}

// piece made absolute against folder: each leading ".." removes one level.
std::string absoluteAgainst(const std::string& folder, const std::string& piece) {
    if (!piece.empty() && piece.front() == '/') return piece;
    // Works on the text alone, so the folders need not exist and links are not resolved:
    // "/c/Lib/Application" with "../Ext" gives "/c/Lib/Ext".
    return std::filesystem::path(folder + "/" + piece).lexically_normal().string();
}

// Must name the same folder and file that ModifyKydFenkExchangeFile writes; a change in one place
// needs the same change in the other.
std::string exchangeFilePath() { return expanded("%temp%\\Harlund") + "/KYD_FENK_ExchangeData.xml"; }

COtxValue boolAnswer(const char* key, bool value) {
    std::map<COtxValue, COtxValue> answer;
    answer[COtxString(key)] = COtxBool(value);
    return COtxMap(answer);
}

}  // namespace

LaunchPlan LegacyToolLaunchPlan(int id) {
    const Tool& tool = toolOf(id);
    LaunchPlan plan;
    plan.folder = expanded(tool.folder);
    if (id == 1) {
        try {
            // A failed read is not an error for the request: the plan falls back to the tool's own
            // program.
            plan.program = ReadRegistryString("HKEY_LOCAL_MACHINE", StarterKey, "");
        } catch (const std::exception&) {
            plan.program.clear();  // no starter: as id 2
        }
        // A registered path in its own quotes names the path inside them.
        if (plan.program.size() >= 2 && plan.program.front() == '"' && plan.program.back() == '"')
            plan.program = plan.program.substr(1, plan.program.size() - 2);
        // The starter gets the exchange file as its one argument and no PATH additions. A
        // registered value that is empty, or only a pair of quotes, falls through to the direct
        // start below.
        if (!plan.program.empty()) {
            plan.arguments = {exchangeFilePath()};
            return plan;
        }
    }
    plan.program = plan.folder + "/" + tool.program;
    // toolOf returns references to the constants, so comparing addresses identifies the tool.
    // Drovik gets neither arguments nor PATH additions.
    if (&tool == &Fenk) {
        // Stays relative, unlike the PATH additions: it fits only because LaunchLegacyTool makes
        // plan.folder the working folder.
        plan.arguments = {vorm::platform::normalisePath(FenkConfig)};
        for (const char* piece : FenkPathAdditions)
            plan.pathAdditions.push_back(absoluteAgainst(plan.folder, vorm::platform::normalisePath(piece)));
    }
    return plan;
}

COtxValue IsLegacyToolInstalled::NativeMethod(const std::string&, const COtxValue&, const COtxValue& parameters) {
    VORM_LOG(Vorm::logDEBUG, "IsLegacyToolInstalled::NativeMethod") << "";
    const Tool& tool = toolOf(toolId(parameters));
    const std::string file = expanded(tool.folder) + "/" + tool.program;
    struct stat status {};
    if (::stat(file.c_str(), &status) == 0) return boolAnswer("isInstalled", true);
    // Only a missing file or a missing folder on the way means "not installed". Other errors, such
    // as a denied search permission, say nothing about the file and fail the request instead of
    // answering false.
    if (errno == ENOENT || errno == ENOTDIR) return boolAnswer("isInstalled", false);
    throw std::runtime_error("Cannot access " + file);
}

COtxValue IsLegacyToolRunning::NativeMethod(const std::string&, const COtxValue&, const COtxValue& parameters) {
    VORM_LOG(Vorm::logDEBUG, "IsLegacyToolRunning::NativeMethod") << "";
    return boolAnswer("isRunning", vorm::platform::namedMutexHeld(toolOf(toolId(parameters)).mutex));
}

COtxValue LaunchLegacyTool::NativeMethod(const std::string&, const COtxValue&, const COtxValue& parameters) {
    VORM_LOG(Vorm::logDEBUG, "LaunchLegacyTool::NativeMethod") << "";
    const int id = toolId(parameters);
    // Made outside the try block, so that the refusal of an unknown id reaches the caller with its
    // own text instead of the general launch failure.
    const LaunchPlan plan = LegacyToolLaunchPlan(id);
    try {
        // By convention the first element is the program itself; the plan's arguments follow it.
        std::vector<std::string> argv{plan.program};
        argv.insert(argv.end(), plan.arguments.begin(), plan.arguments.end());
        vorm::platform::SpawnOptions options;
        options.workingFolder = plan.folder;
        if (!plan.pathAdditions.empty()) {
            for (char** entry = environ; *entry; ++entry) {
                // Copies the environment except PATH, which is added once below; otherwise the
                // child would get two PATH entries. The test covers the start of the entry only,
                // so "MANPATH=..." is kept.
                if (std::string(*entry).rfind("PATH=", 0) != 0) options.environment.emplace_back(*entry);
            }
            const char* path = std::getenv("PATH");
            std::string extended = path ? path : "";
            // Appended at the end, so folders already in PATH are searched before the tool's own.
            for (const std::string& folder : plan.pathAdditions) extended += ":" + folder;
            options.environment.push_back("PATH=" + extended);
        }
        VORM_LOG(Vorm::logDEBUG, "LaunchLegacyTool::LaunchProcess") << "Launching child process: " << plan.program;
        vorm::platform::ChildProcess child;
        if (!vorm::platform::spawnProgram(plan.program, argv, child, vorm::platform::ChildStreams::Discarded,
                                          options)) {
            throw std::runtime_error("Failed to launch with arguments: " + plan.program);
        }
    } catch (const std::exception& e) {
        VORM_LOG(Vorm::logERROR, "LaunchLegacyTool::Launch") << "Exception launching legacy tool: " << e.what();
        // The caller sees this general text with the id; the actual cause goes only to the log.
        throw std::runtime_error("Failed to launch legacy tool (" + std::to_string(id) +
                                 "). Launching KYD with admin rights might solve the issue.");
    }
    return COtxMap();
}

}  // namespace kyd

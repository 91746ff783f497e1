#include "RuntimeLibrary/LogCtrl.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "RuntimeLibrary/LocalUtil.h"
#include "RuntimeLibrary/RuntimeNames.h"
#include "extension/ResponseType.h"
#include "outside/Skarn/CLog.h"
#include "outside/Valdex/Valdex.h"
#include "platform/text/Utf8.h"

namespace vorm {

LogCtrl::LogCtrl(const std::shared_ptr<vormextension::CommandInterface>& commands, bool develop)
    : develop_(develop), host_(commands) {}

std::list<std::string> LogCtrl::SupportedCommands() {
    static const std::list<std::string> names{GetLogLevelsRequest, SetLogLevelRequest, ClearLogRequest, GetLogRequest};
    return names;
}

COtxValue LogCtrl::Command(const std::string& name, const COtxValue& id, const COtxValue& parameters) {
    VORM_LOG_OBJ(Vorm::logTRACE, "LogCtrl::Command") << name;
    if (name == GetLogLevelsRequest) return GetLogLevels(parameters);
    if (name == SetLogLevelRequest) return SetLogLevel(parameters);
    if (name == ClearLogRequest) return ClearLog(parameters);
    if (name == GetLogRequest) return GetLog(id, parameters);
    throw std::runtime_error("Internal error - no such request: " + name);
}

namespace {

// Values made once and shared by every answer.
struct LevelTexts {
    COtxValue subSystemKey = COtxString("subSystem");
    COtxValue levelKey = COtxString("level");
    std::vector<COtxValue> subsystems;
    std::vector<COtxValue> levels;

    LevelTexts() {
        for (int n = 0; n < Vorm::LogSubSysCount; ++n) {
            subsystems.push_back(COtxString(Vorm::CLog::SubSysToString(static_cast<Vorm::TLogSubSys>(n))));
        }
        for (int l = 0; l < Vorm::LogLevelCount; ++l) {
            levels.push_back(COtxString(Vorm::CLog::LevelToString(static_cast<Vorm::TLogLevel>(l))));
        }
    }
    COtxValue level(Vorm::TLogLevel level) const {
        if (level >= 0 && level < Vorm::LogLevelCount) return levels[static_cast<std::size_t>(level)];
        return COtxString(Vorm::CLog::LevelToString(level));
    }
};

}  // namespace

COtxValue LogCtrl::GetLogLevels(const COtxValue&) {
    static const LevelTexts texts;
    OTX::ValueList levels;
    levels.reserve(Vorm::LogSubSysCount);
    for (int n = 0; n < Vorm::LogSubSysCount; ++n) {
        const auto subsystem = static_cast<Vorm::TLogSubSys>(n);
        // Built member by member: a map from an initializer list copies each value twice.
        OTX::ValueMap record;
        record.emplace(texts.subSystemKey, texts.subsystems[static_cast<std::size_t>(n)]);
        record.emplace(texts.levelKey, texts.level(Vorm::CLog::ReportingLevel(subsystem)));
        levels.push_back(COtxMap(std::move(record)));
    }
    return COtxList(std::move(levels));
}

COtxValue LogCtrl::SetLogLevel(const COtxValue& parameters) {
    const std::string subsystemName = OTX::GetParameter(parameters, "subSystem", OTX::StringType).String();
    const std::string levelName = OTX::GetParameter(parameters, "level", OTX::StringType).String();
    const Vorm::TLogSubSys subsystem = Vorm::CLog::SubSysFromString(subsystemName);
    const Vorm::TLogLevel level = Vorm::CLog::LevelFromString(levelName);
    Vorm::CLog::ReportingLevel(subsystem, level);
    return COtxString("");
}

COtxValue LogCtrl::ClearLog(const COtxValue& parameters) {
    if (develop_) {
        VORM_LOG_OBJ(Vorm::logTRACE, "LogCtrl::ClearLog") << "ignored";
    } else {
        const std::string subsystemName =
            OTX::GetOptionalParameter(parameters, "subSystem", COtxString("APP"), OTX::StringType).String();
        Vorm::CLog::Clear(Vorm::CLog::SubSysFromString(subsystemName));
    }
    return COtxString("");
}

COtxValue LogCtrl::GetLog(const COtxValue& id, const COtxValue& parameters) {
    const Vorm::TLogSubSys subsystem =
        Vorm::CLog::SubSysFromString(OTX::GetParameter(parameters, "subSystem", OTX::StringType).String());
    const auto integer = [&](const char* key, int64_t fallback) {
        return static_cast<int32_t>(
            OTX::GetOptionalParameter(parameters, key, COtxInt(fallback), OTX::IntegerType).Int());
    };
    const int32_t logLength = integer("logLength", 100);
    const int32_t logEntries = integer("logEntries", 100);
    const int32_t maxEntries = integer("maxEntries", -1);
    const bool clear = OTX::GetOptionalParameter(parameters, "clear", COtxBool(true), OTX::BooleanType).Bool();

    // Clearing deletes the lines sent and the older ones that "maxEntries" passed over: lines
    // logged meanwhile, by any thread or process, stay for the next "GetLog". A failure (or the
    // end of the process) before the last batch has gone out deletes nothing, so those lines are
    // sent again rather than lost; so does a batch that did not reach the page (a send that
    // failed ends the request at once).
    const std::unique_ptr<Vorm::LogRetriever> retriever = Vorm::CLog::GetLogRetriever(
        subsystem, maxEntries, clear ? Vorm::CLog::Retrieval::ReadAndClear : Vorm::CLog::Retrieval::Read);
    const std::shared_ptr<vormextension::CommandInterface> commands = GetHostInterface(host_);
    // Compared as an unsigned count: a negative length keeps every entry whole. A cut never splits
    // a character.
    const auto length = static_cast<std::size_t>(static_cast<uint32_t>(logLength));
    for (;;) {
        const std::vector<std::string> batch = retriever->GetEntries(logEntries);
        if (batch.empty()) break;
        std::string text;
        for (const std::string& entry : batch) {
            text.append(vorm::text::utf8Prefix(entry, length));
            text += '\n';
        }
        commands->sendResponse(vormextension::Progress, GetLogRequest, id, COtxString(std::move(text)));
        RequireDelivered(*commands, false);
    }
    if (clear) RequireDelivered(*commands, true);  // every batch written, none failed
    if (clear && !Vorm::CLog::ClearRetrieved(*retriever)) {
        VORM_LOG_OBJ(Vorm::logDEBUG, "LogCtrl::GetLog")
            << "log " << Vorm::CLog::SubSysToString(subsystem) << " changed while it was read; nothing deleted";
    }
    return COtxString(GetLogRequest);
}

}  // namespace vorm

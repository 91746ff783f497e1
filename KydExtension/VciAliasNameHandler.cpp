/*
 * Reads or writes the alias name stored in a VCI, as the page requests. The request handler checks
 * the arguments, opens the runtime for this one request and passes it to the reading or the
 * writing method. Both first make sure that the module with that serial is usable. Failures leave
 * as exceptions whose text names the cause, and no state is kept between requests.
 */
#include "KydExtension/VciAliasNameHandler.h"

#include <regex>
#include <stdexcept>

#include "KydExtension/LogSafe.h"
#include "outside/Skarn/CLog.h"
#include "outside/Valdex/Valdex.h"

namespace kyd {

namespace {

// Origin "VciAliasNameHandler::function".
#define ALIAS_LOG(level) VORM_LOG(level, std::string("VciAliasNameHandler::") + __func__)

// The usable module of serial; a mismatching one fails after a level-0 line.
ModuleState usableModule(NurvAPI& api, const std::string& serial) {
    // Writing needs the returned module for its interface id, while reading calls this only for
    // the check.
    const ModuleState module = FindModule(api.getModules(), serial);
    if (!module.usable()) {
        ALIAS_LOG(Vorm::logERROR) << "Version mismatch detected  \n";
        throw std::runtime_error("VCI mismatch detected for : " + serial);
    }
    return module;
}

}  // namespace

COtxValue VciAliasNameHandler::NativeMethod(const std::string&, const COtxValue&, const COtxValue& parameters) {
    ALIAS_LOG(Vorm::logTRACE) << "";
    const std::string command = OTX::GetParameter(parameters, "Cmd", OTX::StringType).String();
    const std::string serial = OTX::GetParameter(parameters, "vciSN", OTX::StringType).String();
    const std::string alias = OTX::GetParameter(parameters, "vciAlias", OTX::StringType).String();
    // Checked before the command, so an empty serial is reported even when the command is unknown
    // too.
    if (serial.empty()) throw std::runtime_error("Invalid_VciSN");
    if (command == "Read") {
        // Created only after the arguments have passed, so a malformed request does not reach the
        // runtime. It lives until this request returns.
        NurvAPI api(std::make_shared<NurvDLL>());
        return getAliasName(api, serial);
    }
    if (command == "Write") {
        if (alias.empty()) throw std::runtime_error("Invalid_vciAlias");
        NurvAPI api(std::make_shared<NurvDLL>());
        setAliasName(api, alias, serial);
        // The answer is the alias as requested, not one read back from the device. The result of
        // setAliasName can be ignored because its failures are thrown.
        return COtxString(alias);
    }
    throw std::runtime_error("Invalid_Cmd");
}

COtxValue VciAliasNameHandler::getAliasName(NurvAPI& api, const std::string& serial) {
    ALIAS_LOG(Vorm::logTRACE) << "begin getAliasName - Serial Number: " << LogSafe(serial);
    usableModule(api, serial);
    ALIAS_LOG(Vorm::logTRACE) << " try to connect VCI: " << LogSafe(serial) << "\n";
    const COtxValue alias = api.getVCIAliasName(serial);
    ALIAS_LOG(Vorm::logTRACE) << "test  getAliasName " << LogSafe(alias.String()) << "\n";
    return alias;
}

bool VciAliasNameHandler::setAliasName(NurvAPI& api, const std::string& alias, const std::string& serial) {
    ALIAS_LOG(Vorm::logTRACE) << "begin setAliasName - Serial Number: " << LogSafe(serial)
                              << " alias :" << LogSafe(alias) << "\n";
    // The length and character checks come before the module is looked up or connected, so a
    // refused alias leaves the device alone. "Garage7" has 7 characters and passes, "Garage12" has
    // 8 and does not.
    if (alias.size() > 7) throw std::runtime_error("Input Alias is too long");
    static const std::regex rule("[A-Za-z0-9]+");
    // The whole alias has to match, not just a part: "Car-1" fails on the '-', and an empty alias
    // fails because at least one character is required.
    if (!std::regex_match(alias, rule)) throw std::runtime_error("Alias contains a forbidden character");
    const ModuleState module = usableModule(api, serial);
    ALIAS_LOG(Vorm::logTRACE) << " try to connect VCI: " << LogSafe(serial) << "\n";
    // The connection has to stand before the alias is written and is closed only afterwards.
    api.connectAsMaster(serial, module.interfaceId);
    ALIAS_LOG(Vorm::logTRACE) << "  VCI is connected with Master profile : " << LogSafe(serial) << "\n";
    api.setConfigItems(serial, alias);
    api.disconnect();
    return true;
}

}  // namespace kyd

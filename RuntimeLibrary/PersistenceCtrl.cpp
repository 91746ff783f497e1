/*
 * Turns the three persistence requests into calls on one PersistenceImpl, which the controller
 * creates and shares through GetPersistenceImpl. Command picks the handler by request name, and
 * the set and get handlers rethrow failures with a prefix telling which step failed.
 */
#include "RuntimeLibrary/PersistenceCtrl.h"

#include <stdexcept>

#include "RuntimeLibrary/LocalUtil.h"
#include "RuntimeLibrary/RequestValue.h"
#include "RuntimeLibrary/RuntimeNames.h"
#include "outside/Skarn/CLog.h"

namespace vorm {

// The command interface is kept as a weak pointer, so this controller adds nothing to the use
// count that ServeExtensionLink checks at the end.
PersistenceCtrl::PersistenceCtrl(const std::shared_ptr<vormextension::CommandInterface>& commands) : host_(commands) {
    VORM_LOG_OBJ(Vorm::logTRACE, "PersistenceCtrl::PersistenceCtrl");
    store_ = std::make_shared<PersistenceImpl>(commands);
}

PersistenceCtrl::~PersistenceCtrl() { VORM_LOG_OBJ(Vorm::logTRACE, "PersistenceCtrl::~PersistenceCtrl"); }

std::list<std::string> PersistenceCtrl::SupportedCommands() {
    static const std::list<std::string> names{SetPersistenceRequest, GetPersistenceRequest, ClearPersistenceRequest};
    return names;
}

COtxValue PersistenceCtrl::Command(const std::string& name, const COtxValue&, const COtxValue& parameters) {
    if (name == SetPersistenceRequest) return SetPersistence(parameters);
    if (name == GetPersistenceRequest) return GetPersistence();
    if (name == ClearPersistenceRequest) return ClearPersistence();
    throw std::runtime_error("Internal error - no such request: " + name);
}

// Hands out the very store that the requests work on, so a value saved through it shows up in the
// next GetPersistence.
std::shared_ptr<PersistenceImpl> PersistenceCtrl::GetPersistenceImpl() { return store_; }

COtxValue PersistenceCtrl::SetPersistence(const COtxValue& parameters) {
    const auto commands = GetHostInterface(host_);
    try {
        // The request value is read completely before ReplaceAll starts, so a file or JSON text
        // that cannot be read leaves the stored values as they were.
        store_->ReplaceAll(ReadRequestValue(commands, parameters));
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("Invalid Parameters: ") + e.what());
    }
    return COtxString("");
}

COtxValue PersistenceCtrl::GetPersistence() {
    try {
        COtxValue all;
        store_->GetAll(all);
        return all;
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("Failed to extract data: ") + e.what());
    }
}

COtxValue PersistenceCtrl::ClearPersistence() {
    VORM_LOG_OBJ(Vorm::logTRACE, "PersistenceCtrl::ClearPersistence");
    store_->Clear();
    return COtxString("");
}

}  // namespace vorm

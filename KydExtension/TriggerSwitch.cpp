/*
 * Forwards presses of a VCI's trigger switch to the web client, either on request or for a fixed
 * time at start-up. A press enters through the static callback, which filters the event, finds the
 * manager by its token and lets it send the response. Managers share one process-wide map of
 * tokens, guarded by one mutex that is held for the whole delivery. A manager must therefore be
 * registered before its callback is set, and taken out of the map before its members go. The
 * handler keeps at most one current manager and changes it under its own mutex.
 */
#include "KydExtension/TriggerSwitch.h"

#include <cstdio>
#include <map>
#include <stdexcept>
#include <thread>

#include "KydExtension/LogSafe.h"
#include "outside/Skarn/CLog.h"
#include "outside/Valdex/Valdex.h"

namespace kyd {

namespace {

// Origins "Class::function".
#define MANAGER_LOG(level) VORM_LOG(level, std::string("TriggerSwitchEventManager::") + __func__)
#define HANDLER_LOG(level) VORM_LOG(level, std::string("TriggerSwitchEventHandler::") + __func__)

constexpr std::uint32_t Pressed = 1;
constexpr std::uint32_t Released = 2;

// The live managers by token; held while a callback uses one.
std::mutex& registryMutex() {
    // A function-local static is built on first use and its initialisation is thread-safe, so the
    // registry does not depend on the order in which globals are constructed.
    static std::mutex mutex;
    return mutex;
}
std::map<std::uintptr_t, TriggerSwitchEventManager*>& liveManagers() {
    static std::map<std::uintptr_t, TriggerSwitchEventManager*> managers;
    return managers;
}

}  // namespace

// The counter is raised under the registry mutex and before use, so the first manager gets 1, the
// next 2, and 0 stays free to mean "not registered". Tokens are not handed out again: a late event
// carrying an old token finds no entry instead of a newer manager.
TriggerSwitchEventManager::Registration::Registration(TriggerSwitchEventManager* manager) {
    static std::uintptr_t lastToken = 0;
    std::lock_guard lock(registryMutex());
    token_ = ++lastToken;
    liveManagers()[token_] = manager;
}

void TriggerSwitchEventManager::Registration::release() {
    // Makes a second call do nothing. The manager's destructor releases explicitly and the
    // member's own destructor then calls this again.
    if (token_ == 0) return;
    // The callback holds this mutex while it uses a manager, so getting it here means no delivery
    // is under way. The mutex is not recursive: a manager must not be created or destroyed from
    // inside a delivery on the same thread, or that thread blocks on itself.
    std::lock_guard lock(registryMutex());
    liveManagers().erase(token_);
    token_ = 0;
}

// registration_ is declared last, so the token exists before the body hands it to the callback. If
// the set-up throws, the manager's destructor does not run, but the members already built are
// destroyed and the token leaves the map with them.
TriggerSwitchEventManager::TriggerSwitchEventManager(const std::string& serial,
                                                     std::weak_ptr<vormextension::CommandInterface> commands,
                                                     std::shared_ptr<NurvDLLInterface> library)
    : api_(std::make_shared<NurvAPI>(std::move(library))), commands_(std::move(commands)), registration_(this) {
    setAPIAndCallback(serial, true);
}

TriggerSwitchEventManager::~TriggerSwitchEventManager() {
    // Comes first so that events arriving from here on find no manager, even if clearing the
    // callback below fails.
    registration_.release();
    // An exception leaving a destructor would end the process, so a failure of the runtime is
    // reported and goes no further.
    try {
        api_->setEventCallback(NurvEventTriggerSwitch, nullptr, nullptr);
        api_->disconnect();
    } catch (const std::exception& e) {
        const std::string text = std::string(e.what()) + "\n";
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }
}

// Looks the module up again and throws if it is not usable. The object stays registered until it
// is destroyed, and its destructor clears and disconnects once more.
COtxValue TriggerSwitchEventManager::disable(const std::string& serial) {
    setAPIAndCallback(serial, false);
    return COtxString("disconnectedFromVCI");
}

void TriggerSwitchEventManager::setAPIAndCallback(const std::string& serial, bool enable) {
    MANAGER_LOG(Vorm::logTRACE) << "setAPIAndCallback: " << LogSafe(serial);
    // The modules are listed afresh on each call, for switching off as well as on, because the
    // interface id needed to connect comes from this entry.
    const ModuleState module = FindModule(api_->getModules(), serial);
    if (!module.usable()) throw std::runtime_error("Invalid_moduleState");
    if (enable) {
        MANAGER_LOG(Vorm::logTRACE) << " try to connect VCI: " << LogSafe(serial) << "\n";
        api_->connect(serial, module.interfaceId);
        // Set only once the connection stands; switching off goes the opposite way, callback first
        // and connection last.
        api_->setEventCallback(NurvEventTriggerSwitch, &s_triggerEventCallback, registration_.token());
    } else {
        api_->setEventCallback(NurvEventTriggerSwitch, nullptr, nullptr);
        api_->disconnect();
    }
}

void TriggerSwitchEventManager::s_triggerEventCallback(std::uint32_t runtimeValue, std::uint32_t eventType,
                                                       std::uint32_t subType, void* context) {
    // Other event types are dropped without a log line. For trigger events a release is expected
    // and only traced, while an unknown subtype gets a warning.
    if (eventType != NurvEventTriggerSwitch) return;
    if (subType == Released) {
        MANAGER_LOG(Vorm::logTRACE) << "triggerEventCallback  ignore released trigger event - subEvtType " << subType
                                    << " \n";
        return;
    }
    if (subType != Pressed) {
        MANAGER_LOG(Vorm::logWARNING) << "triggerEventCallback  wrong trigger event - subEvtType " << subType << " \n";
        return;
    }
    MANAGER_LOG(Vorm::logTRACE) << "triggerEventCallback - pressed event case";
    // A null context carries no token, since registered tokens start at 1.
    if (!context) return;
    // The caller is the runtime, which cannot be expected to handle C++ exceptions, so none may
    // leave this function.
    try {
        std::lock_guard lock(registryMutex());
        // The context is only a number to look up and is not dereferenced. Not finding it is
        // normal when an event arrives after its manager was released.
        const auto manager = liveManagers().find(reinterpret_cast<std::uintptr_t>(context));
        if (manager != liveManagers().end())
            manager->second->triggerEventCallback(runtimeValue, NurvEventTriggerSwitch, Pressed);
    } catch (const std::exception& e) {
        MANAGER_LOG(Vorm::logERROR) << "triggerEventCallback - error when posting the event to webapp " << e.what();
    } catch (...) {
        MANAGER_LOG(Vorm::logERROR) << "triggerEventCallback - error when posting the event to webapp";
    }
}

void TriggerSwitchEventManager::triggerEventCallback(std::uint32_t, std::uint32_t, std::uint32_t) {
    MANAGER_LOG(Vorm::logTRACE) << "triggerEventCallback - pressed event detected";
    // The manager holds the interface weakly and does not keep it alive. The shared pointer taken
    // here keeps it alive until the response is sent.
    const auto commands = commands_.lock();
    if (!commands) {
        MANAGER_LOG(Vorm::logERROR) << "triggerEventCallback -  command Interface is not correctly set";
        return;
    }
    commands->sendResponse(3, TriggerEventName, COtxInt(0, 2), COtxString(""));
    MANAGER_LOG(Vorm::logTRACE) << "triggerEventCallback - web message sent to web client";
}

TriggerSwitchEventHandler::TriggerSwitchEventHandler(std::shared_ptr<vormextension::CommandInterface> commands)
    : commands_(std::move(commands)) {}

COtxValue TriggerSwitchEventHandler::NativeMethod(const std::string&, const COtxValue&, const COtxValue& parameters) {
    HANDLER_LOG(Vorm::logTRACE) << "";
    HANDLER_LOG(Vorm::logTRACE) << "Starting...";
    const std::string command = OTX::GetParameter(parameters, "Cmd", OTX::StringType).String();
    const std::string serial = OTX::GetParameter(parameters, "vciSN", OTX::StringType).String();
    HANDLER_LOG(Vorm::logTRACE) << "Cmd = " << LogSafe(command) << " - ";
    HANDLER_LOG(Vorm::logTRACE) << "vciSN = " << LogSafe(serial) << " - ";
    // Both arguments are checked before the mutex is taken, so a malformed request neither waits
    // for a running one nor disturbs the current manager.
    if (command.empty()) throw std::runtime_error("Invalid_Cmd");
    if (serial.empty()) throw std::runtime_error("Invalid_VciSN");
    if (command == "Enable") {
        std::lock_guard lock(mutex_);
        // If this construction throws, current_ has not been touched and the earlier manager goes
        // on working. mutex_ is held while connecting and is taken before the registry mutex, so
        // sending a response, which runs under the registry mutex, must not wait for this handler.
        auto manager = std::make_shared<TriggerSwitchEventManager>(serial, commands_, std::make_shared<NurvDLL>());
        current_.swap(manager);  // the old manager ends here, after the new one was set up
        manager.reset();
        return COtxString("connected");
    }
    if (command == "Disable") {
        std::lock_guard lock(mutex_);
        // With no current manager this does nothing, and the answer is the same.
        current_.reset();
        return COtxString("disconnected");
    }
    throw std::runtime_error("Invalid_Cmd");
}

void EnableTriggerSwitchAtStart(const std::string& serial,
                                const std::shared_ptr<vormextension::CommandInterface>& commands,
                                std::chrono::seconds window) {
    try {
        TriggerSwitchEventManager manager(serial, commands, std::make_shared<NurvDLL>());
        // Blocks the caller for the whole window while presses are delivered through the callback.
        // If the construction above fails, the wait is skipped.
        std::this_thread::sleep_for(window);
        manager.disable(serial);
    } catch (const std::exception& e) {
        VORM_LOG(Vorm::logERROR, "main") << e.what();
        const std::string text = std::string(e.what()) + "\n";
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }
}

}  // namespace kyd

#pragma once
// Trigger-switch events of one VCI, sent to the page as "Event" responses named
// "KYD:KydExtension:ExternalTrigger" (id 0, value "").
//
// TriggerSwitchEventManager: its construction connects to the VCI and registers the event
// callback (failing with "VCI: " + serial + " not found", "Invalid_moduleState" or the runtime's
// texts); its destruction clears the callback and disconnects, writing a failure to standard
// error. The runtime is given a token as callback context, never the manager's address: the
// callback looks the token up among the live managers and runs while holding that registration,
// so a manager is never freed while its callback runs.
//
// "HandleTriggerSwitch" {"Cmd", "vciSN"}: "Enable" answers "connected" (a new manager replaces the
// current one after it was set up), "Disable" answers "disconnected"; "Invalid_Cmd" and
// "Invalid_VciSN" otherwise. Requests of one handler are serialised.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "KydExtension/NurvAPI.h"
#include "extension/CommandInterface.h"
#include "extension/NativeMethodInterface.h"

namespace kyd {

inline constexpr const char* TriggerEventName = "KYD:KydExtension:ExternalTrigger";

class TriggerSwitchEventManager {
public:
    TriggerSwitchEventManager(const std::string& serial, std::weak_ptr<vormextension::CommandInterface> commands,
                              std::shared_ptr<NurvDLLInterface> library);
    virtual ~TriggerSwitchEventManager();
    TriggerSwitchEventManager(const TriggerSwitchEventManager&) = delete;
    TriggerSwitchEventManager& operator=(const TriggerSwitchEventManager&) = delete;

    // Clears the callback and disconnects; answers "disconnectedFromVCI".
    COtxValue disable(const std::string& serial);

    static void s_triggerEventCallback(std::uint32_t runtimeValue, std::uint32_t eventType, std::uint32_t subType,
                                       void* context);
    void triggerEventCallback(std::uint32_t runtimeValue, std::uint32_t eventType, std::uint32_t subType);

private:
    // A token among the live managers for as long as it is held.
    class Registration {
    public:
        explicit Registration(TriggerSwitchEventManager* manager);
        ~Registration() { release(); }
        void release();  // waits for a callback of this manager that is running
        void* token() const { return reinterpret_cast<void*>(token_); }

    private:
        std::uintptr_t token_ = 0;
    };

    void setAPIAndCallback(const std::string& serial, bool enable);

    std::shared_ptr<NurvAPI> api_;
    std::weak_ptr<vormextension::CommandInterface> commands_;
    Registration registration_;
};

class TriggerSwitchEventHandler : public vormextension::NativeMethodInterface {
public:
    explicit TriggerSwitchEventHandler(std::shared_ptr<vormextension::CommandInterface> commands);
    COtxValue NativeMethod(const std::string& requestName, const COtxValue& id, const COtxValue& parameters) override;

private:
    std::mutex mutex_;  // the manager slot and the requests that change it
    std::shared_ptr<TriggerSwitchEventManager> current_;
    std::shared_ptr<vormextension::CommandInterface> commands_;
};

// The start-up mode "-t": events of serial for the window, then disabled again. A failure is
// logged and written to standard error (standard output carries frames) and start-up goes on.
void EnableTriggerSwitchAtStart(const std::string& serial,
                                const std::shared_ptr<vormextension::CommandInterface>& commands,
                                std::chrono::seconds window);

}  // namespace kyd

/*
 * Passes calls on to the shared core together with the selection number fixed at construction, so
 * the core can refuse an interface whose selection has ended. The shared pointer keeps the core
 * alive for as long as someone holds the interface, even after the module was released.
 */
#pragma once
// The interface of one module selection, handed out by the management object.
#include <cstdint>
#include <memory>

#include "outside/Quorra/DefaultInterface.h"
#include "outside/Quorra/ManagementCore.h"

namespace ComInterface {

class ModuleInterface : public DefaultInterface {
public:
    ModuleInterface(std::shared_ptr<ManagementCore> core, uint64_t selection)
        : core_(std::move(core)), selection_(selection) {}

    void ActivateDoIP() override { core_->setEthernet(selection_, true); }
    void DeactivateDoIP() override { core_->setEthernet(selection_, false); }
    bool IsDoIPActive() override { return core_->ethernetActive(selection_); }
    COtxValue GetProperties() override { return core_->properties(selection_); }
    uint32_t GetBatteryVoltage() override { return core_->batteryVoltage(selection_); }

private:
    const std::shared_ptr<ManagementCore> core_;
    const uint64_t selection_;
};

}  // namespace ComInterface

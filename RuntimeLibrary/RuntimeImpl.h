#pragma once
// The runtime object: creates the seven controllers and registers them with the command
// interface.
#include <chrono>
#include <memory>
#include <string>

#include "extension/CommandInterface.h"

namespace vorm {

class ModuleCtrl;

class Runtime {
public:
    virtual ~Runtime() = default;
};

class RuntimeImpl : public Runtime {
public:
    // How long tear-down waits for cancelled sequences to leave the sequence table.
    static constexpr std::chrono::seconds CancelWait{10};

    // Passes on any failure of a controller's constructor or registration.
    RuntimeImpl(const std::shared_ptr<vormextension::CommandInterface>& commands, const std::string& docRoot,
                const std::string& pduOptions, bool develop);
    // Cancels every running sequence and waits (at most CancelWait) for the runs to end, then
    // releases the module controller's supplier.
    ~RuntimeImpl() override;

private:
    void CancelSequences();

    std::shared_ptr<ModuleCtrl> module_;
    std::weak_ptr<vormextension::CommandInterface> host_;
};

}  // namespace vorm

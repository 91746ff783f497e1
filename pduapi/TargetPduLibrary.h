#pragma once
// The target D-PDU API library of the forwarding modes: loaded through PduApiBinding (a relative
// name from this library's folder) and usable only when it exports all 29 functions and is not
// this library itself. Its functions are called with the client's arguments unchanged.
#include <memory>
#include <string>

#include "outside/pdu/PduApiBinding.h"

namespace zorvpdu {

class CTargetPduLibrary {
public:
    // `self` is an address inside this library, to refuse a target that is this library.
    CTargetPduLibrary(const std::string& path, const void* self);
    bool usable() const { return usable_; }
    const vorm::pdu::PduFunctions& functions() const { return binding_->functions(); }
    const vorm::pdu::PduFunctions* operator->() const { return &binding_->functions(); }
    // Unloads the target library, without its PDUDestruct.
    void free();

private:
    std::unique_ptr<vorm::pdu::PduApiBinding> binding_;
    bool usable_ = false;
};

}  // namespace zorvpdu

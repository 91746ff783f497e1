/*
 * Loads the library that calls are forwarded to and keeps it only when its exports are complete
 * and its PDUConstruct lies in another module than `self`.
 */
#include "pduapi/TargetPduLibrary.h"

#include <dlfcn.h>

#include <stdexcept>

namespace zorvpdu {

namespace {

const void* moduleBase(const void* address) {
    Dl_info info{};
    return address && ::dladdr(address, &info) ? info.dli_fbase : nullptr;
}

}  // namespace

CTargetPduLibrary::CTargetPduLibrary(const std::string& path, const void* self) {
    if (path.empty()) return;
    try {
        binding_ = std::make_unique<vorm::pdu::PduApiBinding>(path);
    } catch (const std::runtime_error&) {
        return;
    }
    const void* target = reinterpret_cast<const void*>(binding_->functions().PDUConstruct);
    usable_ = binding_->complete() && moduleBase(target) != moduleBase(self);
    if (!usable_) binding_.reset();
}

// functions() must not be used afterwards, as it dereferences binding_.
void CTargetPduLibrary::free() {
    binding_.reset();
    usable_ = false;
}

}  // namespace zorvpdu

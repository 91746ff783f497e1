#include "lib/PDUFunctionTable.h"

#include <stdexcept>

#include "lib/CLog.h"

namespace {

// A stand-in for a function the library does not export.
template <class Function>
struct Missing;

template <class... Args>
struct Missing<T_PDU_ERROR (*)(Args...)> {
    static T_PDU_ERROR Call(Args...) { return PDU_ERR_FCT_FAILED; }
};

T_PDU_ERROR destructNothing() { return PDU_STATUS_NOERROR; }

template <class Function>
Function bound(Function function) {
    return function ? function : &Missing<Function>::Call;
}

std::unique_ptr<vorm::pdu::PduApiBinding> load(const char* path) {
    try {
        return std::make_unique<vorm::pdu::PduApiBinding>(path ? path : "");
    } catch (const vorm::pdu::PduLoadError& e) {
        throw std::runtime_error("Unable to load " + e.path() + "\n\t\t\t\t\tDescription:- " + e.loaderText());
    }
}

}  // namespace

PDUFunctionTable::PDUFunctionTable(const char* path) : binding_(load(path)) {
    const vorm::pdu::PduFunctions& f = binding_->functions();
#define VORM_PDU_TABLE_BIND(name) name = bound(f.name);
    VORM_PDU_FUNCTIONS(VORM_PDU_TABLE_BIND)
#undef VORM_PDU_TABLE_BIND
    if (!f.PDUDestruct) PDUDestruct = &destructNothing;
    for (const std::string& name : binding_->missing())
        CLOG(CLog::WARN, CLog::APP) << binding_->path() << " does not export " << name;
}

// The body runs before binding_ is destroyed, so PDUDestruct is called while the library is still
// loaded.
PDUFunctionTable::~PDUFunctionTable() { PDUDestruct(); }

#pragma once
// The D-PDU API management: the implementations (suppliers) of the root description file, the
// selection of one, its modules and the selection of one module. Thread-safe; every D-PDU API
// call is made under one lock of the management object.
#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "outside/Quorra/CModuleList.h"
#include "outside/Quorra/CPDUEventListener.h"
#include "outside/Quorra/DefaultInterface.h"

namespace ComInterface {

// "ShortName", "Description" and "SupplierName" of a root description entry; a key is missing
// when the entry lacks the element.
using SupplierRecord = std::map<std::string, std::string>;

class CManagement {
public:
    virtual ~CManagement() = default;

    // Appends one record per entry of the root description file: rootFile when not empty, else
    // $PDU_ROOT_FILE, else the registry value "Root File" of HKLM "SOFTWARE\D-PDU API".
    virtual void GetSuppliers(std::list<SupplierRecord>& records, const std::string& rootFile) = 0;
    // Loads the entry's library, binds its 29 functions, PDUConstruct(options) and registers for
    // events. A supplier selected before is released first.
    virtual void SelectSupplier(const std::string& shortName, const std::string& options) = 0;
    // Releases the selected module and PDUDestruct, then unloads the library; nothing without a
    // supplier.
    virtual void ReleaseSupplier() = 0;
    // The modules of PDUGetModuleIds; typeId -1 for all, else only modules of that type.
    virtual CModuleList GetModules(int typeId) = 0;
    // Name of the selected module, "" when none is selected.
    virtual std::string GetSelectedModuleName() = 0;
    // Connects the module of that name (releasing another selected module first) and returns
    // its interface.
    virtual std::shared_ptr<DefaultInterface> SelectModule(const std::string& name) = 0;
    // Disconnects the selected module; throws "Module not selected" when none is.
    virtual void ReleaseModule() = 0;
    // The interface of the selected module, or none.
    virtual std::shared_ptr<DefaultInterface> GetDefaultInterface() = 0;
    // Sends the request bytes to the selected module (one SENDRECV ComPrimitive on a
    // ComLogicalLink kept for the selection) and returns the bytes of its response. Throws
    // "No module selected" without a selected module, and a text naming the request when the
    // module does not answer within timeout. Requests of one management object are sent one at
    // a time. This base throws "Requests are not supported by this communication interface".
    virtual std::vector<uint8_t> SendRequest(const std::vector<uint8_t>& request, std::chrono::milliseconds timeout);
};

// The management object. It keeps the listener weakly and calls it from a thread of its own.
// docRoot, the caller's document folder, is only logged.
std::shared_ptr<CManagement> CreateManagementObject(std::shared_ptr<CPDUEventListener> listener,
                                                    const std::string& docRoot);

// Version record of the library.
const std::string& GetComponentName();
const std::string& GetComponentVersion();
const std::string& GetComponentDate();

}  // namespace ComInterface

// The management object handed to the caller: the operations of CManagement on a shared core.
#include <memory>
#include <stdexcept>

#include "outside/Quorra/CManagement.h"
#include "outside/Quorra/ManagementCore.h"
#include "outside/Skarn/CLog.h"

namespace ComInterface {

namespace {

// Gives callers the CManagement operations by forwarding them to a shared ManagementCore, which
// holds the state. CreateManagementObject logs the document folder, builds the core around the
// listener and wraps it in this class. Destroying the wrapper shuts the core down, after which
// module interfaces handed out earlier find their selection ended. The SendRequest of the base
// class is also defined here and throws, so a class that can send requests has to override it.
class Management : public CManagement {
public:
    explicit Management(std::shared_ptr<ManagementCore> core) : core_(std::move(core)) {}
    // The event thread and module interfaces share the core and may keep it alive, so the supplier
    // is released here and not left to the core's destructor.
    ~Management() override { core_->shutdown(); }

    void GetSuppliers(std::list<SupplierRecord>& records, const std::string& rootFile) override {
        core_->getSuppliers(records, rootFile);
    }
    void SelectSupplier(const std::string& shortName, const std::string& options) override {
        core_->selectSupplier(shortName, options);
    }
    void ReleaseSupplier() override { core_->releaseSupplier(); }
    CModuleList GetModules(int typeId) override { return core_->getModules(typeId); }
    std::string GetSelectedModuleName() override { return core_->selectedModuleName(); }
    std::shared_ptr<DefaultInterface> SelectModule(const std::string& name) override {
        return core_->selectModule(name);
    }
    void ReleaseModule() override { core_->releaseModule(); }
    std::shared_ptr<DefaultInterface> GetDefaultInterface() override { return core_->defaultInterface(); }
    std::vector<uint8_t> SendRequest(const std::vector<uint8_t>& request, std::chrono::milliseconds timeout) override {
        return core_->sendRequest(request, timeout);
    }

private:
    const std::shared_ptr<ManagementCore> core_;
};

}  // namespace

std::vector<uint8_t> CManagement::SendRequest(const std::vector<uint8_t>&, std::chrono::milliseconds) {
    throw std::runtime_error("Requests are not supported by this communication interface");
}

std::shared_ptr<CManagement> CreateManagementObject(std::shared_ptr<CPDUEventListener> listener,
                                                    const std::string& docRoot) {
    VORM_LOG_TO(Vorm::logPDU, Vorm::logINFO, Vorm::sourceName(__FILE__), "ComInterface::CreateManagementObject")
        << "document folder \"" << docRoot << '"';
    // The core hands out shared_from_this(), so it must itself be owned by a shared_ptr.
    return std::make_shared<Management>(std::make_shared<ManagementCore>(listener));  // kept weakly
}

}  // namespace ComInterface

/*
 * Builds the controllers, registers them by name with the command interface, and undoes this in a
 * fixed order on destruction. Only the module controller is kept as a member; the sequence
 * controller is looked up again by name at tear-down. The command interface is held weakly, so its
 * owner must keep it alive until this object is gone.
 */
#include "RuntimeLibrary/RuntimeImpl.h"

#include "RuntimeLibrary/ContextCtrl.h"
#include "RuntimeLibrary/FileCtrl.h"
#include "RuntimeLibrary/LocalUtil.h"
#include "RuntimeLibrary/LogCtrl.h"
#include "RuntimeLibrary/ModuleCtrl.h"
#include "RuntimeLibrary/PersistenceCtrl.h"
#include "RuntimeLibrary/RuntimeNames.h"
#include "RuntimeLibrary/SequenceCtrl.h"
#include "RuntimeLibrary/UnitCtrl.h"
#include "outside/Skarn/CLog.h"

namespace vorm {

RuntimeImpl::RuntimeImpl(const std::shared_ptr<vormextension::CommandInterface>& commands, const std::string& docRoot,
                         const std::string& pduOptions, bool develop)
    : host_(commands) {
    // Created ahead of the registrations and kept, because the destructor calls ReleaseSupplier on
    // it directly.
    module_ = std::make_shared<ModuleCtrl>(commands, docRoot, pduOptions);
    commands->registerObject(SequenceObjectName, std::make_shared<SequenceCtrl>(commands));
    commands->registerObject(FileObjectName,
                             std::make_shared<FileCtrl>(commands, std::shared_ptr<Vorm::Fs::FileStore>()));
    commands->registerObject(ModuleObjectName, module_);
    commands->registerObject(ContextObjectName, std::make_shared<ContextCtrl>(commands));
    commands->registerObject(PersistenceObjectName, std::make_shared<PersistenceCtrl>(commands));
    commands->registerObject(LogObjectName, std::make_shared<LogCtrl>(commands, develop));
    commands->registerObject(UnitObjectName, std::make_shared<UnitCtrl>(commands));
}

RuntimeImpl::~RuntimeImpl() {
    // Runs are ended before the supplier is released, so that a running sequence does not lose it
    // midway.
    CancelSequences();
    try {
        // An exception leaving a destructor would end the process, so failures are logged or
        // dropped and the tear-down goes on.
        module_->ReleaseSupplier(COtxString(""));
    } catch (const std::exception& e) {
        VORM_LOG_OBJ(Vorm::logWARNING, "vorm::RuntimeImpl::~RuntimeImpl") << e.what();
    } catch (...) {
    }
    module_.reset();
    VORM_LOG_OBJ(Vorm::logTRACE, "vorm::RuntimeImpl::~RuntimeImpl") << "RuntimeImpl done";
}

void RuntimeImpl::CancelSequences() {
    try {
        const std::shared_ptr<SequenceCtrl> sequences =
            GetObject<SequenceCtrl>(GetHostInterface(host_), SequenceObjectName);
        // False means the wait of 10 seconds ran out; this is logged and tear-down continues
        // rather than blocking forever.
        if (!sequences->CancelAllAndWait(CancelWait)) {
            VORM_LOG_OBJ(Vorm::logWARNING, "vorm::RuntimeImpl::~RuntimeImpl") << "Sequences still running after cancel";
        }
    } catch (const std::exception& e) {
        VORM_LOG_OBJ(Vorm::logWARNING, "vorm::RuntimeImpl::~RuntimeImpl") << e.what();
    }
}

}  // namespace vorm

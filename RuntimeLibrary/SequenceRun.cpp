// "RunSequence": gathers the documents of a run, builds its sequencer and runs procedure "main"
// on the worker that took the request.
#include <optional>
#include <sstream>
#include <stdexcept>

#include "RuntimeLibrary/ContainerStore.h"
#include "RuntimeLibrary/ContextCtrl.h"
#include "RuntimeLibrary/DDPSequenceData.h"
#include "RuntimeLibrary/FileCtrl.h"
#include "RuntimeLibrary/FileStoreHelper.h"
#include "RuntimeLibrary/LocalUtil.h"
#include "RuntimeLibrary/ModuleCtrl.h"
#include "RuntimeLibrary/PackageFlashStore.h"
#include "RuntimeLibrary/PersistenceCtrl.h"
#include "RuntimeLibrary/RuntimeNames.h"
#include "RuntimeLibrary/SequenceCtrl.h"
#include "outside/Dessel/CDiagCom.h"
#include "outside/Flindor/CFlindor.h"
#include "outside/SelvaOTX/Sequencer.h"
#include "outside/Skarn/CLog.h"
#include "outside/Valdex/Valdex.h"
#include "outside/VormFileStore/FileStoreConstants.h"

#define RUN_TRACE VORM_LOG_OBJ(Vorm::logTRACE, "SequenceCtrl::RunSequence")

namespace vorm {

namespace {

using StreamPtr = std::shared_ptr<std::istream>;

// Entry types of a DDP container and categories of single stored documents.
const std::string OtxType = "OTX";
const std::string OdxType = "ODX";
const std::string OdxfType = "ODX-F";
const std::string PdxType = "PDX";
const std::string ContextType = "CONTEXT";

StreamPtr storedDocument(const Vorm::FsHelper::StorePtr& store, const std::string& name, const std::string& category) {
    return Vorm::FsHelper::GetInputStream(store, Vorm::Fs::FileDetails(name, category), Vorm::Fs::Caches::DEFAULT);
}

// The PDX package stored under a name: its ODX-F (empty when it has none) and the store through
// which the run's flash data is read from its members.
struct Package {
    StreamPtr odxf;
    Vorm::FsHelper::StorePtr flashStore;
};

// The package stored under name, unpacked for this run, or nullopt when no package of that name
// is stored. A package that is stored but cannot be read fails the run with its reason: neither
// an ODX-F document nor flash data stored earlier stands in for it. One that is another DDP
// container's entry throws ContainerStore::OtherContainersEntry.
std::optional<Package> openPackage(const Vorm::FsHelper::StorePtr& store, const std::string& name) {
    const auto unreadable = [&name](const std::exception& e) {
        const std::string text = "The PDX package \"" + name + "\" cannot be read: " + e.what();
        VORM_LOG(Vorm::logWARNING, "SequenceCtrl::RunSequence") << text;
        return std::runtime_error(text);
    };
    StreamPtr pdx;
    try {
        pdx = storedDocument(store, name, PdxType);
    } catch (const ContainerStore::OtherContainersEntry&) {
        throw;
    } catch (const std::exception& e) {
        if (!Vorm::FsHelper::IsMissing(*store, Vorm::Fs::FileDetails(name, PdxType), Vorm::Fs::Caches::DEFAULT))
            throw unreadable(e);
        VORM_LOG(Vorm::logDEBUG, "SequenceCtrl::RunSequence") << "No ODX-F was extracted from PDX: " << e.what();
        return std::nullopt;
    }
    Vorm::FsHelper::PdxContent content;
    try {
        content = Vorm::FsHelper::GetPdxContent(store, pdx);
    } catch (const std::exception& e) {
        throw unreadable(e);
    }
    auto flashStore = std::make_shared<PackageFlashStore>(store, name, std::move(content));
    return Package{flashStore->Odxf(), flashStore};
}

// Frees the run's name on every way out of the run.
class Reservation {
public:
    Reservation(SequenceCtrl& sequences, std::string name) : sequences_(sequences), name_(std::move(name)) {
        sequences_.ReserveSequence(name_);
    }
    ~Reservation() { sequences_.RemoveSequence(name_); }
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;

private:
    SequenceCtrl& sequences_;
    const std::string name_;
};

}  // namespace

COtxValue SequenceCtrl::RunSequence(const COtxValue& id, const COtxValue& parameters) {
    RUN_TRACE << parameters;
    const COtxValue sequenceId = OTX::GetParameter(parameters, "sequenceId", OTX::StringType);
    const COtxValue name = RunName(parameters);
    // From here the run was marked pending when it was read: a failure before the reservation
    // ends the mark.
    std::shared_ptr<SequencerHostInterface> host;
    std::string odxId, odxfId;
    COtxValue procedureParameters;
    bool stopOnEntry = false;
    try {
        odxId = OTX::GetOptionalParameter(parameters, "odxId", COtxString(""), OTX::StringType).String();
        odxfId = OTX::GetOptionalParameter(parameters, "odxfId", COtxString(""), OTX::StringType).String();
        procedureParameters = OTX::GetOptionalParameter(parameters, "parameters", COtxMap(), OTX::MapType);
        stopOnEntry = OTX::GetOptionalParameter(parameters, "stopOnEntry", COtxBool(false), OTX::BooleanType).Bool();
        host = std::make_shared<SequencerHostInterface>(
            std::weak_ptr<SequenceCtrlInterface>(std::static_pointer_cast<SequenceCtrlInterface>(shared_from_this())),
            name, id);
    } catch (...) {
        EndPendingRun(name.String());
        throw;
    }
    return ExecuteRun(host, name.String(), sequenceId.String(), odxId, odxfId, procedureParameters, stopOnEntry);
}

COtxValue SequenceCtrl::ExecuteRun(const std::shared_ptr<SequencerHostInterface>& host, const std::string& name,
                                   const std::string& sequenceId, const std::string& odxId, const std::string& odxfId,
                                   const COtxValue& parameters, bool stopOnEntry) {
    // The name stays reserved from this check to the end of the run, so that a second run of
    // the same name is refused even while this one still gathers its documents.
    const Reservation reservation(*this, name);

    std::shared_ptr<vormextension::CommandInterface> commands = GetHostInterface(host_);
    const Vorm::FsHelper::StorePtr store = GetObject<FileCtrl>(commands, FileObjectName)->GetFileStore();

    // The documents: the DDP container of that name, else a stored OTX document. A container
    // that is stored but cannot be read, or whose other entries cannot be stored, fails the run
    // with its own reason. The run of a container reads the container's other entries from
    // itself (runStore).
    StreamPtr otx, odx, odxf, context;
    Vorm::FsHelper::StorePtr runStore = store;
    try {
        Vorm::DDPSequenceData container(store, sequenceId);
        otx = container.GetStream(OtxType);
        odx = container.GetStream(OdxType);
        odxf = container.GetStream(OdxfType);
        context = container.GetStream(ContextType);
        runStore = std::make_shared<ContainerStore>(store, sequenceId, container.StoredEntries());
    } catch (const Vorm::DDPSequenceData::NotStored& e) {
        RUN_TRACE << e.what();
        VORM_LOG_OBJ(Vorm::logWARNING, "SequenceCtrl::RunSequence")
            << "DDP container " << sequenceId << " not used: " << e.what();
        otx = storedDocument(store, sequenceId, OtxType);
        RUN_TRACE << "OTX loaded from filestore: " << sequenceId;
    } catch (const std::exception& e) {
        VORM_LOG_OBJ(Vorm::logWARNING, "SequenceCtrl::RunSequence")
            << "DDP container " << sequenceId << " failed: " << e.what();
        throw;
    }
    if (!otx) throw std::runtime_error("DDP container " + sequenceId + " has no OTX entry");

    std::shared_ptr<selvaotx::Sequencer> sequencer = selvaotx::CreateSequencer(*otx);
    sequencer->SetFileStore(runStore);
    const std::shared_ptr<ModuleCtrl> module = GetObject<ModuleCtrl>(commands, ModuleObjectName);
    sequencer->SetComManagement(module->GetManagement());

    if (!odxId.empty()) {
        odx = storedDocument(runStore, odxId, OdxType);
        RUN_TRACE << "ODX loaded from filestore: " << odxId;
    }
    if (odx) sequencer->SetDiagCom(OTX::CreateDesselObject(*odx, module->GetManagement()));

    // Flash data of a run that names a package comes from that package only.
    Vorm::FsHelper::StorePtr flashStore = runStore;
    if (!odxfId.empty()) {
        // A package stored as another container's entry is none for this run; it is named when
        // no ODX-F stands in.
        std::optional<Package> package;
        std::optional<ContainerStore::OtherContainersEntry> othersPackage;
        try {
            package = openPackage(runStore, odxfId);
        } catch (const ContainerStore::OtherContainersEntry& e) {
            VORM_LOG(Vorm::logINFO, "SequenceCtrl::RunSequence") << e.what();
            othersPackage = e;
        }
        if (package) {
            odxf = std::move(package->odxf);  // also when the package has none
            flashStore = std::move(package->flashStore);
            RUN_TRACE << "ODX-F loaded from PDX: " << odxfId;
        }
        if (!odxf) {
            try {
                odxf = storedDocument(runStore, odxfId, OdxfType);
            } catch (const std::exception&) {
                if (othersPackage) throw *othersPackage;
                throw;
            }
            RUN_TRACE << "ODX-F loaded from filestore: " << odxfId;
        }
    }
    if (odxf) sequencer->SetFlash(OTX::CreateFlindor(*odxf, flashStore));

    if (context) {
        RUN_TRACE << "Using context vars from DDP";
        std::ostringstream text;
        store->Copy(*context, text, 8192);
        sequencer->SetContext(OTX::FromJSON(text.str()));
    } else {
        RUN_TRACE << "Using shared context vars";
        sequencer->SetContext(GetObject<ContextCtrl>(commands, ContextObjectName)->GetContext());
    }
    sequencer->SetPersistence(GetObject<PersistenceCtrl>(commands, PersistenceObjectName)->GetPersistenceImpl());

    const bool cancelledWhileLoading = EnterSequence(name, host, sequencer);
    sequencer.reset();  // the host interface holds it from here
    commands.reset();

    try {
        if (cancelledWhileLoading) {
            RUN_TRACE << "Cancelled while loading";
            host->GetSequencer()->Control(SequenceActionCancel, COtxValue());  // the run ends at its first step
        }
        RUN_TRACE << "Starting...";
        COtxValue result = host->GetSequencer()->Run("main", parameters, stopOnEntry);
        RUN_TRACE << "Complete";
        return Answered(std::move(result));
    } catch (...) {
        RUN_TRACE << "Complete with exception...";
        std::string error;
        try {
            throw;
        } catch (const selvaotx::OTXSequenceException& e) {
            error = std::string("OTX sequence exception: ") + e.what() + ": " + e.text();
        } catch (const selvaotx::OTXRuntimeException& e) {
            error = std::string("OTX runtime exception: ") + e.what() + ": " + e.text();
        } catch (const std::exception& e) {
            error = std::string("Unexpected exception: ") + e.what();
        }
        VORM_LOG_OBJ(Vorm::logWARNING, "SequenceCtrl::RunSequence") << error;
        throw std::runtime_error(error);
    }
}

}  // namespace vorm

/*
 * Builds the five controllers around one recording command interface and registers each under its
 * own name, which is how one controller finds another, as the unit controller does with the
 * sequence controller. Tests then send requests through call, which turns answers and failures
 * alike into text, or through value, which hands back the answer itself. startRun puts an idle
 * sequencer into the sequence table so that run checks see a running sequence, and endRun takes it
 * out by name.
 */
#include "RuntimeLibrary/tests/ControllerHarness.h"

#include "RuntimeLibrary/RuntimeNames.h"
#include "RuntimeLibrary/SequencerHostInterface.h"

namespace vormtest {
namespace {

// A sequencer that never runs: it only occupies the sequence table.
class IdleSequencer : public selvaotx::Sequencer {
public:
    void SetHostInterface(std::shared_ptr<selvaotx::HostInterface>) override {}
    void SetDiagCom(std::shared_ptr<OTX::CDiagCom>) override {}
    void SetFlash(std::shared_ptr<OTX::CFlindor>) override {}
    void SetPersistence(std::shared_ptr<IVormPersistence>) override {}
    void SetFileStore(std::shared_ptr<Vorm::Fs::FileStore>) override {}
    void SetComManagement(std::shared_ptr<ComInterface::CManagement>) override {}
    void SetContext(const COtxValue&) override {}
    COtxValue Run(const std::string&, const COtxValue&, bool) override { return COtxMap(); }
    COtxValue Control(const std::string&, const COtxValue&) override { return COtxMap(); }
    void SendEvent(const COtxValue&) override {}
};

}  // namespace

ControllerHarness::ControllerHarness(std::shared_ptr<Vorm::Fs::FileStore> store) {
    sequences = std::make_shared<vorm::SequenceCtrl>(commands);
    // A store passed in by the test replaces the built-in one for the file controller; testStore
    // exists either way.
    files = std::make_shared<vorm::FileCtrl>(commands, store ? store : testStore.store());
    units = std::make_shared<vorm::UnitCtrl>(commands);
    context = std::make_shared<vorm::ContextCtrl>(commands);
    persistence = std::make_shared<vorm::PersistenceCtrl>(commands);
    commands->registerObject(vorm::SequenceObjectName, sequences);
    commands->registerObject(vorm::FileObjectName, files);
    commands->registerObject(vorm::UnitObjectName, units);
    commands->registerObject(vorm::ContextObjectName, context);
    commands->registerObject(vorm::PersistenceObjectName, persistence);
}

ControllerHarness::~ControllerHarness() {
    // The destructor body runs before the members are destroyed, so the names are taken out of the
    // interface while the controllers are still alive.
    for (const auto* name : {&vorm::SequenceObjectName, &vorm::FileObjectName, &vorm::UnitObjectName,
                             &vorm::ContextObjectName, &vorm::PersistenceObjectName})
        commands->unregisterObject(*name);
}

void ControllerHarness::startRun(const std::string& name) {
    auto host = std::make_shared<vorm::SequencerHostInterface>(sequences, COtxString(name), COtxInt(99));
    sequences->ReserveSequence(name);
    // Nothing here calls Run on the sequencer: its entry in the table is what counts as a run. The
    // same name must be given to endRun.
    sequences->EnterSequence(name, host, std::make_shared<IdleSequencer>());
}

void ControllerHarness::endRun(const std::string& name) { sequences->RemoveSequence(name); }

std::string ControllerHarness::call(vormextension::CommandObjectInterface& object, const std::string& request,
                                    const COtxValue& parameters, const COtxValue& id) {
    try {
        const COtxValue answer = object.Command(request, id, parameters);
        // String answers come back bare, without JSON quotes, so an empty string answer compares
        // equal to ""; other types are compared as JSON text.
        return answer.Type() == OTX::StringType ? answer.String() : answer.ToJSON().String();
    } catch (const std::exception& e) {
        return std::string("Fail: ") + e.what();
    }
}

COtxValue ControllerHarness::value(vormextension::CommandObjectInterface& object, const std::string& request,
                                   const COtxValue& parameters, const COtxValue& id) {
    // Exceptions pass through to the caller here, unlike in call.
    return object.Command(request, id, parameters);
}

}  // namespace vormtest

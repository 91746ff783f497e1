#pragma once
// The "Sequence", "File", "Unit", "Context" and "Persistence" controllers registered with a
// recording command interface, the file controller on a test store; a run can be entered into
// the sequence table to make a sequence "running".
#include <memory>
#include <string>

#include "RuntimeLibrary/ContextCtrl.h"
#include "RuntimeLibrary/FileCtrl.h"
#include "RuntimeLibrary/PersistenceCtrl.h"
#include "RuntimeLibrary/SequenceCtrl.h"
#include "RuntimeLibrary/UnitCtrl.h"
#include "RuntimeLibrary/tests/RecordingCommands.h"
#include "RuntimeLibrary/tests/TestStore.h"

namespace vormtest {

class ControllerHarness {
public:
    // store: the store the file controller is given (the test store's when empty).
    explicit ControllerHarness(std::shared_ptr<Vorm::Fs::FileStore> store = nullptr);
    ~ControllerHarness();

    // Enters a run named name into the sequence table; the run ends with the harness or
    // endRun().
    void startRun(const std::string& name = "run");
    void endRun(const std::string& name = "run");

    // The request's answer, or its failure's text prefixed by "Fail: ".
    std::string call(vormextension::CommandObjectInterface& object, const std::string& request,
                     const COtxValue& parameters, const COtxValue& id = COtxInt(1));
    COtxValue value(vormextension::CommandObjectInterface& object, const std::string& request,
                    const COtxValue& parameters, const COtxValue& id = COtxInt(1));

    TestStore testStore;
    std::shared_ptr<RecordingCommands> commands = std::make_shared<RecordingCommands>();
    std::shared_ptr<vorm::SequenceCtrl> sequences;
    std::shared_ptr<vorm::FileCtrl> files;
    std::shared_ptr<vorm::UnitCtrl> units;
    std::shared_ptr<vorm::ContextCtrl> context;
    std::shared_ptr<vorm::PersistenceCtrl> persistence;
};

}  // namespace vormtest

// The table of running sequences with a scripted sequencer: lookup by run name, steering
// requests, events of a run, cancelling every run and the same-name reservation.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RuntimeLibrary/SequenceCtrl.h"
#include "extension/CommandInterfaceImpl.h"
#include "extension/CommandResponseInterface.h"
#include "outside/Valdex/Valdex.h"
#include "testsupport/TestEnv.h"

namespace {

using vorm::SequenceCtrl;
using vorm::SequencerHostInterface;

// Every message the dispatcher sends.
class Recorder : public vormextension::CommandResponseInterface {
public:
    // The lock lets messages come from other threads while a test reads them.
    void sendMessage(const COtxValue& message) override {
        std::lock_guard lock(lock_);
        messages_.push_back(message);
    }
    // Returns a copy made under the lock, so a test can walk through it without holding up
    // senders.
    std::vector<COtxValue> messages() {
        std::lock_guard lock(lock_);
        return messages_;
    }

private:
    std::mutex lock_;
    std::vector<COtxValue> messages_;
};

// Calls of every scripted sequencer, in the order made: "<name> <operation> <argument>".
struct CallLog {
    std::mutex lock;
    std::vector<std::string> calls;
    // One log is shared by the sequencers of a test, which makes the order of calls between
    // different runs visible.
    void add(std::string call) {
        std::lock_guard guard(lock);
        calls.push_back(std::move(call));
    }
    std::vector<std::string> get() {
        std::lock_guard guard(lock);
        return calls;
    }
};

// Logs just SetHostInterface, Control and SendEvent; the other setters and Run do nothing. Tests
// count on this when they use fixed positions in the log: with three runs entered, positions 0 to
// 2 are their SetHostInterface calls and the first Control call is at 3.
class ScriptedSequencer : public selvaotx::Sequencer {
public:
    ScriptedSequencer(std::string name, CallLog& log) : name_(std::move(name)), log_(log) {}

    void SetHostInterface(std::shared_ptr<selvaotx::HostInterface> host) override {
        host_ = host;  // weakly: the host interface holds the sequencer
        log_.add(name_ + " SetHostInterface");
    }
    void SetDiagCom(std::shared_ptr<OTX::CDiagCom>) override {}
    void SetFlash(std::shared_ptr<OTX::CFlindor>) override {}
    void SetPersistence(std::shared_ptr<IVormPersistence>) override {}
    void SetFileStore(std::shared_ptr<Vorm::Fs::FileStore>) override {}
    void SetComManagement(std::shared_ptr<ComInterface::CManagement>) override {}
    void SetContext(const COtxValue&) override {}
    COtxValue Run(const std::string&, const COtxValue&, bool) override { return COtxMap(); }
    // The call is logged before the hook runs, so it is on record even if the hook removes the
    // run. The answer echoes the action as "state", which shows a test that the reply came from
    // the sequencer; "silent" gives an empty value instead.
    COtxValue Control(const std::string& action, const COtxValue& data) override {
        log_.add(name_ + " Control " + action + " " + data.ToJSON().String());
        if (onControl) onControl(action);
        if (action == "silent") return COtxValue();
        return COtxMap{{COtxString("state"), COtxString(action)}};
    }
    void SendEvent(const COtxValue& event) override { log_.add(name_ + " SendEvent " + event.ToJSON().String()); }

    // Raises an event of the run through its host interface.
    void raise(COtxValue event) {
        // Does nothing once the host interface is gone, because only a weak reference is held.
        if (auto host = host_.lock()) host->Event(event);
    }

    // Runs inside Control, on the thread that called it, so a test can call back into the
    // controller at that very moment.
    std::function<void(const std::string&)> onControl;

private:
    std::string name_;
    CallLog& log_;
    std::weak_ptr<selvaotx::HostInterface> host_;
};

// Each test has its own controller, dispatcher and recorder. Requests go straight to Command,
// without a link or workers, so replies and exceptions come back to the test directly.
class SequenceTable : public ::testing::Test {
protected:
    void SetUp() override {
        recorder_ = std::make_shared<Recorder>();
        commands_ = std::make_shared<vormextension::CommandInterfaceImpl>(recorder_);
        ctrl_ = std::make_shared<SequenceCtrl>(commands_);
    }

    // Reserves and enters a run named name (request id 40 + n) with a scripted sequencer.
    std::shared_ptr<ScriptedSequencer> enter(const std::string& name) {
        // Follows the order a run has to keep: reserve the name, then enter it with its host
        // interface and sequencer. The counter is raised first, so the first run of a test has
        // request id 41.
        auto sequencer = std::make_shared<ScriptedSequencer>(name, log_);
        auto host = std::make_shared<SequencerHostInterface>(ctrl_, COtxString(name), COtxInt(40 + ++runs_, 10));
        ctrl_->ReserveSequence(name);
        ctrl_->EnterSequence(name, host, sequencer);
        return sequencer;
    }

    COtxValue command(const std::string& request, const COtxValue& parameters) {
        return ctrl_->Command(request, COtxInt(1, 10), parameters);
    }

    // Turns an exception into its text. Where the wording doesn't matter, tests just require
    // something other than "(no failure)".
    std::string failure(const std::string& request, const COtxValue& parameters) {
        try {
            command(request, parameters);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "(no failure)";
    }

    static COtxValue named(const std::string& name) { return COtxMap{{COtxString("sequenceId"), COtxString(name)}}; }

    // Declared first and so destroyed last. The controller cancels the remaining runs when it is
    // destroyed, and their sequencers still write to this log then.
    CallLog log_;
    int runs_ = 0;
    std::shared_ptr<Recorder> recorder_;
    std::shared_ptr<vormextension::CommandInterface> commands_;
    std::shared_ptr<SequenceCtrl> ctrl_;
};

TEST_F(SequenceTable, RunsAreFoundByTheirRunNameOnly) {
    EXPECT_FALSE(ctrl_->IsSequenceRunning());
    enter("B");  // a run of container "A" named "B"
    EXPECT_TRUE(ctrl_->IsSequenceRunning());

    // The state "cancel" is the sequencer's own reply passed on. A cancel kept for a run that
    // hasn't entered is answered by the controller with "cancelled" instead.
    EXPECT_EQ(command("CancelSequence", named("B")), (COtxMap{{COtxString("state"), COtxString("cancel")}}));
    EXPECT_EQ(failure("CancelSequence", named("A")), "Sequence A not running");
    EXPECT_EQ(failure("ControlSequence",
                      COtxMap{{COtxString("sequenceId"), COtxString("A")}, {COtxString("action"), COtxString("run")}}),
              "Sequence A not running");
    EXPECT_EQ(failure("SendEvent", named("A")), "Sequence A not running");
    EXPECT_EQ(failure("Nonsense", named("B")), "Internal error - no such request: Nonsense");
    // The refused requests left no trace: no sequencer was called for "A" or for the unknown
    // request. A plain cancel carries no data, hence the null.
    EXPECT_EQ(log_.get(), (std::vector<std::string>{"B SetHostInterface", "B Control cancel null"}));

    ctrl_->RemoveSequence("B");
    EXPECT_FALSE(ctrl_->IsSequenceRunning());
    EXPECT_EQ(failure("CancelSequence", named("B")), "Sequence B not running");
}

// Missing "parameters" reach the sequencer as an empty map, not as null. An event is handed over
// whole, with its "sequenceId" still in it, and is answered with an empty string.
TEST_F(SequenceTable, SteeringRequestsReachTheSequencerUnchanged) {
    enter("run1");
    const COtxValue withoutData =
        COtxMap{{COtxString("sequenceId"), COtxString("run1")}, {COtxString("action"), COtxString("jump")}};
    EXPECT_EQ(command("ControlSequence", withoutData), (COtxMap{{COtxString("state"), COtxString("jump")}}));
    OTX::ValueMap withData = withoutData.Map();
    withData[COtxString("parameters")] = COtxMap{{COtxString("line"), COtxInt(3)}};
    command("ControlSequence", COtxMap(withData));
    const COtxValue event =
        COtxMap{{COtxString("sequenceId"), COtxString("run1")}, {COtxString("answer"), COtxBool(true)}};
    EXPECT_EQ(command("SendEvent", event), COtxString(""));

    EXPECT_EQ(log_.get(), (std::vector<std::string>{
                              "run1 SetHostInterface",
                              "run1 Control jump {}",
                              "run1 Control jump {\"line\":3}",
                              "run1 SendEvent {\"answer\":true,\"sequenceId\":\"run1\"}",
                          }));
    // Parameters of the wrong type fail before the table is looked at.
    OTX::ValueMap badData = withoutData.Map();
    // Checked with "run1" present, so the failure comes from the type of the parameters and not
    // from a missing run.
    badData[COtxString("parameters")] = COtxString("x");
    EXPECT_NE(failure("ControlSequence", COtxMap(badData)), "(no failure)");
    EXPECT_NE(failure("CancelSequence", COtxMap()), "(no failure)");
}

// An event without "sequenceId" gets the run's name, while one that brings its own keeps it. Both
// go out under the id of the request that started the run, here 40 + 1 = 41.
TEST_F(SequenceTable, EventsGoOutAsProgressOfTheRunWithItsName) {
    auto sequencer = enter("Brake test");
    sequencer->raise(COtxMap{{COtxString("event"), COtxString("log")}});
    sequencer->raise(COtxMap{{COtxString("sequenceId"), COtxString("own")}});
    const std::vector<COtxValue> sent = recorder_->messages();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(OTX::GetParameter(sent[0], "response", OTX::StringType), COtxString("RunSequence"));
    EXPECT_EQ(OTX::GetParameter(sent[0], "type", OTX::StringType), COtxString("Progress"));
    EXPECT_EQ(OTX::GetParameter(sent[0], "id", OTX::EmptyType), COtxInt(41, 10));
    EXPECT_EQ(
        OTX::GetParameter(sent[0], "value", OTX::EmptyType),
        (COtxMap{{COtxString("event"), COtxString("log")}, {COtxString("sequenceId"), COtxString("Brake test")}}));
    EXPECT_EQ(OTX::GetParameter(sent[1], "value", OTX::EmptyType),
              (COtxMap{{COtxString("sequenceId"), COtxString("own")}}));

    // Without the controller the event is refused back into the sequencer.
    auto orphan = std::make_shared<SequencerHostInterface>(std::weak_ptr<vorm::SequenceCtrlInterface>(),
                                                           COtxString("x"), COtxInt(1, 10));
    // With no controller behind the host interface, the event must throw rather than vanish, so
    // that the sequencer learns of it.
    COtxValue event = COtxMap();
    EXPECT_THROW(orphan->Event(event), std::runtime_error);
}

// The runs enter as B, A, C but are called as A, B, C.
TEST_F(SequenceTable, ControlAllSequencesGoesInNameOrderAndMayReenterTheTable) {
    auto b = enter("B");
    auto a = enter("A");
    enter("C");
    // A control operation that asks the controller (or ends its run) while being called.
    a->onControl = [this](const std::string&) { EXPECT_TRUE(ctrl_->IsSequenceRunning()); };
    // Removes its own entry halfway through the pass; C must still get its call, so the pass can't
    // depend on the table staying unchanged.
    b->onControl = [this](const std::string&) { ctrl_->RemoveSequence("B"); };
    ctrl_->ControlAllSequences("stop", COtxMap{{COtxString("why"), COtxString("test")}});
    const std::vector<std::string> calls = log_.get();
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[3], "A Control stop {\"why\":\"test\"}");
    EXPECT_EQ(calls[4], "B Control stop {\"why\":\"test\"}");
    EXPECT_EQ(calls[5], "C Control stop {\"why\":\"test\"}");
    EXPECT_EQ(failure("CancelSequence", named("B")), "Sequence B not running");
}

TEST_F(SequenceTable, ASecondRunOfTheSameNameIsRefusedUntilTheFirstHasLeft) {
    ctrl_->ReserveSequence("X");
    // A reservation holds the name but doesn't count as a running sequence.
    EXPECT_FALSE(ctrl_->IsSequenceRunning());  // reserved, not yet running
    try {
        ctrl_->ReserveSequence("X");
        FAIL() << "reserved twice";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Sequence X is already running");
    }
    ctrl_->RemoveSequence("X");
    EXPECT_NO_THROW(ctrl_->ReserveSequence("X"));
    // RemoveSequence also gives back a reservation that was never entered.
    ctrl_->RemoveSequence("X");
}

// A cancel of a run that is still gathering its documents is kept for it, and for it only.
TEST_F(SequenceTable, ACancelWhileTheRunLoadsReachesItOnceItEnters) {
    // EnterSequence returns true when a cancel was kept for the run, which leaves the cancelling
    // to the caller.
    const auto enterReserved = [&](const std::string& name) {
        auto host = std::make_shared<SequencerHostInterface>(ctrl_, COtxString(name), COtxInt(7, 10));
        return ctrl_->EnterSequence(name, host, std::make_shared<ScriptedSequencer>(name, log_));
    };
    ctrl_->ReserveSequence("L");
    // A second loading run, to show that the cancel for "L" doesn't touch it.
    ctrl_->ReserveSequence("M");
    EXPECT_EQ(command("CancelSequence", named("L")), (COtxMap{{COtxString("state"), COtxString("cancelled")}}));
    EXPECT_EQ(failure("ControlSequence", COtxMap{{COtxString("sequenceId"), COtxString("L")},
                                                 {COtxString("action"), COtxString("stop")}}),
              "Sequence L not running");  // only a cancel is kept
    EXPECT_TRUE(enterReserved("L"));
    EXPECT_FALSE(enterReserved("M"));
    for (const std::string& call : log_.get())  // the run itself calls its sequencer's cancel
        EXPECT_EQ(call.find(" Control "), std::string::npos) << call;

    // Once the run has left, the name is free of the cancel.
    ctrl_->RemoveSequence("L");
    EXPECT_EQ(failure("CancelSequence", named("L")), "Sequence L not running");
    // The same name reserved anew must start without the cancel of the run before it.
    ctrl_->ReserveSequence("L");
    EXPECT_FALSE(enterReserved("L"));
}

// A cancel read after its run, but served before the run's worker has reserved the name, is kept
// for the runs read before it; it ends with them, whether they reserve the name or fail first.
TEST_F(SequenceTable, ACancelReadAfterItsRunIsKeptForThatRunOnly) {
    // RequestRead marks a name as soon as its "RunSequence" has been read, which closes the gap
    // until the run reserves it. A cancel arriving in that gap finds the mark and is kept; without
    // the mark it would fail with "not running".
    const COtxValue cancelled = COtxMap{{COtxString("state"), COtxString("cancelled")}};
    const auto read = [&](const std::string& name) { ctrl_->RequestRead("RunSequence", named(name)); };
    const auto enterReserved = [&](const std::string& name) {
        auto host = std::make_shared<SequencerHostInterface>(ctrl_, COtxString(name), COtxInt(7, 10));
        return ctrl_->EnterSequence(name, host, std::make_shared<ScriptedSequencer>(name, log_));
    };
    // The number given as "odxId" makes the request fail before it reserves its name.
    const COtxValue badOdxId = COtxMap{{COtxString("sequenceId"), COtxString("Q")}, {COtxString("odxId"), COtxInt(5)}};

    // Reserved after the cancel: the run cancels itself as it enters.
    read("P");
    // Nothing is reserved yet; the mark alone makes the controller accept this cancel.
    EXPECT_EQ(command("CancelSequence", named("P")), cancelled);
    ctrl_->ReserveSequence("P");
    EXPECT_TRUE(enterReserved("P"));
    ctrl_->RemoveSequence("P");
    EXPECT_EQ(failure("CancelSequence", named("P")), "Sequence P not running");

    // The run fails on its parameters before it reserves: the cancel ends with it.
    read("Q");
    EXPECT_EQ(command("CancelSequence", named("Q")), cancelled);
    // The failing request takes its mark and the kept cancel with it, so the later run of "Q"
    // enters uncancelled.
    EXPECT_NE(failure("RunSequence", badOdxId), "(no failure)");
    EXPECT_EQ(failure("CancelSequence", named("Q")), "Sequence Q not running");
    ctrl_->ReserveSequence("Q");
    EXPECT_FALSE(enterReserved("Q"));
    ctrl_->RemoveSequence("Q");

    // The run is refused its reservation: neither the mark nor the cancel stays.
    for (const char* other : {"A", "B", "C"}) ctrl_->ReserveSequence(other);
    read("T");
    EXPECT_EQ(command("CancelSequence", named("T")), cancelled);
    EXPECT_THROW(ctrl_->ReserveSequence("T"), std::runtime_error);
    EXPECT_EQ(failure("CancelSequence", named("T")), "Sequence T not running");
    ctrl_->RemoveSequence("C");
    ctrl_->ReserveSequence("T");
    // With a place free again "T" can enter, and the cancel from before the refusal no longer
    // applies.
    EXPECT_FALSE(enterReserved("T"));
    for (const char* name : {"A", "B", "T"}) ctrl_->RemoveSequence(name);

    // A run read after the cancel is not covered by it once the run read before has failed.
    read("Q");
    EXPECT_EQ(command("CancelSequence", named("Q")), cancelled);
    // The cancel lies between two reads of the same name and covers the first one only. When that
    // run fails, the cancel goes too, although the second run's mark remains.
    read("Q");
    EXPECT_NE(failure("RunSequence", badOdxId), "(no failure)");
    ctrl_->ReserveSequence("Q");
    EXPECT_FALSE(enterReserved("Q"));
    ctrl_->RemoveSequence("Q");

    // Only a readable "RunSequence" marks a name.
    ctrl_->RequestRead("CancelSequence", named("U"));
    ctrl_->RequestRead("RunSequence", COtxMap{{COtxString("sequenceName"), COtxString("U")}});
    ctrl_->RequestRead("RunSequence", COtxString("U"));
    EXPECT_EQ(failure("CancelSequence", named("U")), "Sequence U not running");
    EXPECT_FALSE(ctrl_->IsSequenceRunning());
}

// The limit counts reservations, not just entered runs, since nothing enters here.
TEST_F(SequenceTable, OneWorkerStaysFreeForTheRequestsThatSteerTheRuns) {
    for (std::size_t n = 0; n < SequenceCtrl::MaxRunningSequences; ++n)
        ctrl_->ReserveSequence("run" + std::to_string(n));
    try {
        ctrl_->ReserveSequence("one more");
        FAIL() << "reserved beyond the limit";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Too many sequences running");
    }
    // With the table full, a name already taken is still reported as such, so the name is checked
    // before the limit.
    EXPECT_STREQ(
        [&] {
            try {
                ctrl_->ReserveSequence("run0");
            } catch (const std::runtime_error& e) {
                return std::string(e.what());
            }
            return std::string();
        }()
            .c_str(),
        "Sequence run0 is already running");
    // Leaving frees exactly the place that the next reservation takes.
    ctrl_->RemoveSequence("run1");
    EXPECT_NO_THROW(ctrl_->ReserveSequence("one more"));
}

// The empty value from the sequencer becomes an empty map, so a client waiting for the reply gets
// one of the usual type.
TEST_F(SequenceTable, AnEmptyControlResultIsStillAnswered) {
    enter("A");
    const COtxValue answer = command("ControlSequence", COtxMap{{COtxString("sequenceId"), COtxString("A")},
                                                                {COtxString("action"), COtxString("silent")}});
    EXPECT_EQ(answer.Type(), OTX::MapType);
    EXPECT_TRUE(answer.Map().empty());
}

TEST_F(SequenceTable, DestroyingTheControllerCancelsEveryRunWithoutWaiting) {
    enter("B");
    enter("A");
    // Drops the owning reference and so runs the destructor. Neither run ever leaves the table,
    // yet the reset has to return; the cancels go out in name order.
    ctrl_.reset();
    const std::vector<std::string> calls = log_.get();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[2], "A Control cancel {}");
    EXPECT_EQ(calls[3], "B Control cancel {}");
}

// The cancel hook starts a thread that removes the run, as a worker would when its run ends. The
// wait must therefore let RemoveSequence in from another thread.
TEST_F(SequenceTable, CancelAllAndWaitWaitsForTheRunsToLeaveAndRefusesNewOnes) {
    auto a = enter("A");
    std::thread run;
    a->onControl = [&](const std::string& action) {
        // Relies on a single cancel for the run: assigning to a thread that is still joinable ends
        // the program.
        if (action == "cancel") run = std::thread([this] { ctrl_->RemoveSequence("A"); });
    };
    EXPECT_TRUE(ctrl_->CancelAllAndWait(std::chrono::seconds(30)));
    run.join();
    EXPECT_FALSE(ctrl_->IsSequenceRunning());
    // The table is empty and the name is free, so this refusal comes from the shutdown itself.
    EXPECT_THROW(ctrl_->ReserveSequence("B"), std::runtime_error);
}

TEST_F(SequenceTable, CancelAllAndWaitGivesUpOnARunThatIgnoresCancel) {
    enter("stuck");
    // Nothing removes the run, so the wait uses up its 50 ms and returns false. Giving up doesn't
    // drop the entry, which still counts as running.
    EXPECT_FALSE(ctrl_->CancelAllAndWait(std::chrono::milliseconds(50)));
    EXPECT_TRUE(ctrl_->IsSequenceRunning());
    ctrl_->RemoveSequence("stuck");
}

}  // namespace

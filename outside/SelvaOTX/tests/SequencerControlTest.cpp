// Steering a run from other threads: cancel in every kind of wait, stop and run, stop on entry,
// the status answers of Control, the event queue, and the run's own limits.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>

#include "outside/SelvaOTX/OtxLanguage.h"
#include "outside/SelvaOTX/Sequencer.h"
#include "outside/SelvaOTX/tests/SelvaTestKit.h"
#include "testsupport/TestEnv.h"

namespace {

using namespace selvatest;
using namespace selvatest::otx;

// The id is what the tests look for later, since a failure text names it as "action 'l'" and a
// paused status as its node. Both strings go into the XML as they are.
std::string log(const std::string& id, const std::string& text) {
    return "<action id=\"" + id + "\"><realisation xsi:type=\"s:WriteLog\">" + lit("message", "String", text) +
           "</realisation></action>";
}

// A run of "main" on a thread of its own.
class Runner {
public:
    // The thread starts inside the initialiser list, so the members it uses must be built by then.
    // Members are initialised in the order of their declaration, not in the order written here.
    Runner(std::shared_ptr<selvaotx::Sequencer> sequencer, bool stopOnEntry = false)
        : sequencer_(std::move(sequencer)), thread_([this, stopOnEntry] {
              // failureOf turns an exception of Run into text. One that left the thread function
              // would end the whole test program.
              failure_ = failureOf([&] { result_ = sequencer_->Run("main", COtxMap(), stopOnEntry); });
              done_ = true;
          }) {}
    // Joins when a failed ASSERT left the test before finish(). Destroying a thread that is still
    // joinable calls std::terminate.
    ~Runner() {
        if (thread_.joinable()) thread_.join();
    }
    // Waits for the end of the run; "no failure" or the failure's text.
    std::string finish() {
        // The join also makes the writes of the run's thread visible here, so failure_ and later
        // result() need no lock. Call finish() once, as a second join throws.
        thread_.join();
        return failure_;
    }
    // May be asked while the run is going on, which is why the flag is atomic.
    bool done() const { return done_; }
    // Read this after finish(); before that the run's thread may still be writing it.
    const COtxValue& result() const { return result_; }

private:
    std::shared_ptr<selvaotx::Sequencer> sequencer_;
    std::string failure_;
    COtxValue result_;
    std::atomic<bool> done_{false};
    // Must stay the last member, because its function writes failure_, result_ and done_ as soon
    // as it starts.
    std::thread thread_;
};

std::string state(const COtxValue& answer) { return answer.ToJSON().String(); }

// One way for a run to hang until it is cancelled, with the text that proves where the cancel was
// noticed.
struct Wait {
    const char* name;
    std::string flow;
    const char* event;  // the event that shows the run waits ("" when there is none)
    // A part of the failure text. The loop of assignments names just the procedure, as its cancel
    // may be noticed at different nodes of the loop.
    const char* where;
};

// Each flow would go on without end if the cancel were missed. Waits that send no event of their
// own get a log action in front, so that the test can tell that the run has come that far. A
// dialog announces itself.
TEST(Control, CancelEndsEveryKindOfWait) {
    const Wait waits[] = {
        {"dialog", action("s:Dialog", lit("message", "String", "Sure?"), " id=\"ask\""), "dialog", "action 'ask'"},
        {"wait for an event", log("l", "waiting") + action("s:WaitForEvent", "", " id=\"wait\""), "log",
         "action 'wait'"},
        {"wait for an event with a timeout beyond the clock's range",
         log("l", "waiting") +
             action("s:WaitForEvent", lit("timeout", "Integer", "9223372036854775807"), " id=\"wait\""),
         "log", "action 'wait'"},
        {"empty endless loop",
         log("l", "looping") + "<loop id=\"forever\"><realisation><configuration xsi:type=\"WhileLoopConfiguration\">" +
             lit("test", "Boolean", "true") + "</configuration><flow/></realisation></loop>",
         "log", "loop 'forever'"},
        {"endless loop of assignments",
         log("l", "looping") + "<loop id=\"forever\"><realisation><configuration xsi:type=\"WhileLoopConfiguration\">" +
             lit("test", "Boolean", "true") + "</configuration><flow>" +
             assign("Integer", "i",
                    term("term", "Add", val("numeral", "Integer", "i") + lit("numeral", "Integer", "1"))) +
             "</flow></realisation></loop>",
         "log", "procedure 'main'"},
    };
    for (const Wait& w : waits) {
        SCOPED_TRACE(w.name);
        Kit kit;
        // Variable i is declared for all rows, though just the loop of assignments counts with it.
        auto sequencer = kit.create(document("", decl("variable", "i", type("Integer")), w.flow));
        Runner run(sequencer);
        // Without this the cancel could come before the run starts, which is another case with a
        // test of its own.
        ASSERT_TRUE(kit.host->waitFor(w.event));
        EXPECT_EQ(state(sequencer->Control("cancel", COtxMap())), R"({"state":"cancelled"})");
        const std::string failure = run.finish();
        // rfind with position 0 tests for a prefix: it gives 0 if the text starts with it and npos
        // otherwise.
        EXPECT_EQ(failure.rfind("Cancelled | the run was cancelled (at procedure 'main', ", 0), 0u) << failure;
        EXPECT_NE(failure.find(w.where), std::string::npos) << failure;
        // The run is over, so "run" finds nothing to resume and answers idle instead of running.
        EXPECT_EQ(state(sequencer->Control("run", COtxMap())), R"({"state":"idle"})");
    }
}

// A cancel with no run active is kept, and the next run fails at its first node before that node
// does anything.
TEST(Control, CancelBeforeTheRunIsHonouredByIt) {
    Kit kit;
    auto sequencer = kit.create(document("", "", log("l", "never")));
    EXPECT_EQ(state(sequencer->Control("cancel", COtxMap())), R"({"state":"cancelled"})");
    EXPECT_EQ(failureOf([&] { sequencer->Run("main", COtxMap(), false); }),
              "Cancelled | the run was cancelled (at procedure 'main', action 'l')");
    EXPECT_TRUE(kit.host->texts("log").empty());
    // The cancel belonged to that run: the next one runs (the host is released by each run).
    sequencer->SetHostInterface(kit.host);
    // The empty map is the normal result of a procedure without out-parameters, so the kept cancel
    // was used up by the failed run.
    EXPECT_EQ(sequencer->Run("main", COtxMap(), false).ToJSON().String(), "{}");
}

// With stopOnEntry the run reports its first node as paused and holds there until Control gets
// "run".
TEST(Control, StopOnEntryWaitsForRun) {
    Kit kit;
    auto sequencer = kit.create(document(decl("outParam", "r", type("Integer")), "",
                                         log("first", "a") + assign("Integer", "r", lit("term", "Integer", "7"))));
    Runner run(sequencer, true);
    ASSERT_TRUE(kit.host->waitFor("status"));
    // The status is the sole event so far, so the log action has not been carried out yet.
    EXPECT_EQ(kit.host->texts(), std::vector<std::string>{R"({"event":"status","node":"first","state":"paused"})"});
    // A stop of a run that is already paused changes nothing and gives the same answer.
    EXPECT_EQ(state(sequencer->Control("stop", COtxMap())), R"({"state":"paused"})");
    EXPECT_FALSE(run.done());
    // The entries of the parameter map have no effect on "run".
    EXPECT_EQ(state(sequencer->Control("run", COtxMap({{COtxString("ignored"), COtxInt(1)}}))),
              R"({"state":"running"})");
    EXPECT_EQ(run.finish(), "no failure");
    EXPECT_EQ(run.result().ToJSON().String(), R"({"r":7})");
    // The order counts: the running status, which names no node, comes before the first event of
    // the resumed flow.
    EXPECT_EQ(kit.host->texts(), (std::vector<std::string>{R"({"event":"status","node":"first","state":"paused"})",
                                                           R"({"event":"status","state":"running"})",
                                                           R"({"event":"log","level":"info","text":"a"})"}));
}

// A stop does not break off the node in progress. Control answers paused at once, but the dialog
// still waits for its answer and the run halts in front of the node after it.
TEST(Control, StopPausesBeforeTheNextNode) {
    Kit kit;
    auto sequencer = kit.create(document(
        "", "", action("s:Dialog", lit("message", "String", "Sure?"), " id=\"ask\"") + log("after", "resumed")));
    Runner run(sequencer);
    ASSERT_TRUE(kit.host->waitFor("dialog"));
    EXPECT_EQ(state(sequencer->Control("stop", COtxMap())), R"({"state":"paused"})");
    // The eventId is given as the String "1" here and matches the dialog's number 1, just as an
    // Integer does in other tests.
    sequencer->SendEvent(COtxMap({{COtxString("eventId"), COtxString("1")}, {COtxString("answer"), COtxBool(true)}}));
    ASSERT_TRUE(kit.host->waitFor("status"));
    // The node is "after", not "ask", so the dialog was completed before the pause.
    EXPECT_EQ(kit.host->texts("status"),
              std::vector<std::string>{R"({"event":"status","node":"after","state":"paused"})"});
    EXPECT_TRUE(kit.host->texts("log").empty());
    EXPECT_EQ(state(sequencer->Control("run", COtxMap())), R"({"state":"running"})");
    EXPECT_EQ(run.finish(), "no failure");
    EXPECT_EQ(kit.host->texts("log").size(), 1u);
}

// A paused run must wake up for a cancel too, and it ends at the node it was held at without
// carrying it out.
TEST(Control, CancelEndsAPausedRun) {
    Kit kit;
    auto sequencer = kit.create(document("", "", log("first", "never")));
    Runner run(sequencer, true);
    ASSERT_TRUE(kit.host->waitFor("status"));
    EXPECT_EQ(state(sequencer->Control("cancel", COtxMap())), R"({"state":"cancelled"})");
    EXPECT_EQ(run.finish(), "Cancelled | the run was cancelled (at procedure 'main', action 'first')");
    EXPECT_TRUE(kit.host->texts("log").empty());
}

TEST(Control, AnswersAStateAndRefusesOtherActions) {
    Kit kit;
    auto sequencer = kit.create(document("", "", ""));
    // Parameters that are no map, here an empty value, are accepted.
    EXPECT_EQ(state(sequencer->Control("run", COtxValue())), R"({"state":"idle"})");
    EXPECT_EQ(failureOf([&] { sequencer->Control("jump", COtxMap()); }),
              "Unknown control action: jump | the actions are \"run\", \"stop\" and \"cancel\"");
    // An empty action name gets no default meaning; it is refused like an unknown one.
    EXPECT_THROW(sequencer->Control("", COtxMap()), selvaotx::OTXRuntimeException);
}

// The dialog keeps the first run busy while the test's thread tries a second. The refusal must
// leave the first run as it was, which its normal end shows.
TEST(Control, OneRunAtATime) {
    Kit kit;
    auto sequencer = kit.create(document("", "", action("s:Dialog", lit("message", "String", "Sure?"))));
    Runner run(sequencer);
    ASSERT_TRUE(kit.host->waitFor("dialog"));
    EXPECT_EQ(failureOf([&] { sequencer->Run("main", COtxMap(), false); }),
              "Run already active | the sequencer runs one procedure at a time");
    EXPECT_EQ(state(sequencer->Control("stop", COtxMap())), R"({"state":"paused"})");
    // The event has no "answer" entry, and its matching eventId is enough to end the dialog.
    sequencer->SendEvent(COtxMap({{COtxString("eventId"), COtxInt(1)}}));
    // The answer is not compared, because the run may have ended by now or still be on its way. No
    // node follows the dialog.
    sequencer->Control("run", COtxMap());
    EXPECT_EQ(run.finish(), "no failure");
}

// Events may be sent while no run is active; they stay in the queue until a run takes or drops
// them.
TEST(Control, EventQueueTakesMapsUpToItsBound) {
    Kit kit;
    auto sequencer = kit.create(document("", "", ""));
    EXPECT_EQ(failureOf([&] { sequencer->SendEvent(COtxString("x")); }),
              "Invalid event | an event is a map, not String");
    // Fills the queue exactly to its bound, so that the next event is the first one too many.
    for (size_t i = 0; i < selvaotx::MaxQueuedEvents; ++i) sequencer->SendEvent(COtxMap());
    EXPECT_EQ(failureOf([&] { sequencer->SendEvent(COtxMap()); }), "Event queue full | 256 events wait for the run");
    // A run forgets the events left over.
    sequencer->Run("main", COtxMap(), false);
    // The flow is empty and took no event itself, so the room in the queue comes from the run
    // clearing it.
    EXPECT_NO_THROW(sequencer->SendEvent(COtxMap()));
}

// The first dialog of a run has the number 1. The event for 7 is ahead in the queue, and the
// dialog must pass over it instead of taking "stale" as its answer.
TEST(Control, AnswerOfAnotherDialogIsNotTaken) {
    Kit kit;
    auto sequencer =
        kit.create(document(decl("outParam", "a", type("String")), "",
                            action("s:Dialog", lit("message", "String", "?") + var("answer", "String", "a"))));
    sequencer->SendEvent(COtxMap({{COtxString("eventId"), COtxInt(7)}, {COtxString("answer"), COtxString("stale")}}));
    Runner run(sequencer);
    ASSERT_TRUE(kit.host->waitFor("dialog"));
    sequencer->SendEvent(COtxMap({{COtxString("eventId"), COtxInt(1)}, {COtxString("answer"), COtxString("fresh")}}));
    EXPECT_EQ(run.finish(), "no failure");
    EXPECT_EQ(run.result().ToJSON().String(), R"({"a":"fresh"})");
}

TEST(Sequencer, ReleasesTheHostWhenTheRunEnds) {
    Kit kit;
    auto sequencer = kit.create(document("", "", log("l", "x")));
    std::weak_ptr<RecordingHost> weak = kit.host;
    // Drops the test's own reference, so that the weak pointer shows whether the sequencer still
    // holds the host after the run.
    kit.host.reset();
    sequencer->Run("main", COtxMap(), false);
    EXPECT_TRUE(weak.expired());
}

// Both causes end in the same catch: no host was set, or the host itself threw. The two texts
// differ in their first letter, which tells the sequencer's own message from the one that the host
// threw.
TEST(Sequencer, EventsWithoutAHostThrowHostException) {
    Kit kit;
    std::istringstream in(
        document(decl("outParam", "t", type("String")), decl("variable", "e", type("Exception")),
                 "<handler><realisation><flow>" + log("l", "x") +
                     "</flow><catch><exception xsi:type=\"s:HostException\" name=\"e\"/><flow>" +
                     assign("String", "t", term("term", "ExceptionText", val("exception", "Exception", "e"))) +
                     "</flow></catch></realisation></handler>"));
    // Built without the kit's create, so that no host is set.
    auto sequencer = selvaotx::CreateSequencer(in);
    EXPECT_EQ(sequencer->Run("main", COtxMap(), false).ToJSON().String(), R"({"t":"no host interface"})");
    sequencer->SetHostInterface(kit.host);
    // A plain std::runtime_error must reach the document as a HostException with its text kept.
    kit.host->onEvent = [](COtxValue&) { throw std::runtime_error("No host interface"); };
    EXPECT_EQ(sequencer->Run("main", COtxMap(), false).ToJSON().String(), R"({"t":"No host interface"})");
}

// A procedure without a flow may be part of a document that loads; it is refused when a run is to
// start with it.
TEST(Sequencer, RunNeedsARealisedProcedure) {
    Kit kit;
    auto sequencer = kit.create(document("", "", "", "<procedure name=\"abstract\"/>"));
    EXPECT_EQ(failureOf([&] { sequencer->Run("other", COtxMap(), false); }),
              "Unknown procedure: other | the document has no procedure 'other'");
    EXPECT_EQ(failureOf([&] { sequencer->Run("abstract", COtxMap(), false); }),
              "Procedure without realisation: abstract | procedure 'abstract' has no flow");
    EXPECT_EQ(failureOf([&] { sequencer->Run("main", COtxString("x"), false); }),
              "Invalid parameters | the parameters are a map, not String");
}

// The deepest nesting the XML limits allow, recursing to the call depth cap, ends cleanly.
TEST(Sequencer, DeepNestingAtTheCallDepthCap) {
    std::string nested = "<action id=\"again\"><realisation xsi:type=\"ProcedureCall\" procedure=\"deep\"/></action>";
    // Each round adds three levels of elements (group, realisation, flow), so 80 rounds give 240
    // levels around the inner call.
    for (int i = 0; i < 80; ++i) nested = "<group><realisation><flow>" + nested + "</flow></realisation></group>";
    std::string sum = lit("numeral", "Integer", "1");
    // Each round wraps the sum in one more Add. After 200 rounds it is worth 201, and the
    // assignment below makes 202 of it.
    for (int i = 0; i < 200; ++i) sum = term("numeral", "Add", sum + lit("numeral", "Integer", "1"));
    Kit kit;
    auto sequencer = kit.create(document(
        "", "", "<action><realisation xsi:type=\"ProcedureCall\" procedure=\"deep\"/></action>",
        procedure("deep", "", decl("variable", "x", type("Integer")),
                  assign("Integer", "x", term("term", "Add", sum + lit("numeral", "Integer", "1"))) + nested)));
    // Each call works out the deep sum and then goes down through the groups to the next call, so
    // the nesting of all active calls is on the stack together when the cap is reached.
    EXPECT_NE(failureOf([&] { sequencer->Run("main", COtxMap(), false); }).find("Call depth limit exceeded"),
              std::string::npos);
}

TEST(Sequencer, DocumentSizeIsBounded) {
    // The comment's text alone has the size of the limit, so the markup around it takes the
    // document over.
    std::string big = document("", "", "<!--" + std::string(selvaotx::MaxDocumentBytes, 'x') + "-->");
    EXPECT_NE(failureOf([&] { Kit().create(big); }).find("Malformed OTX document"), std::string::npos);
}

}  // namespace

// The dispatcher in-process: registry, failure answers, workers and shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "extension/CommandInterfaceImpl.h"
#include "extension/ExtensionVersion.h"
#include "extension/ReadTicket.h"
#include "extension/ResponseType.h"
#include "extension/tests/WireCheck.h"
#include "outside/Valdex/Valdex.h"
#include "testsupport/TestEnv.h"

using namespace vormextension;
using vormtest::mapOf;
using vormtest::requestMessage;

namespace {

// Collects what the workers send. Worker threads write while the test thread reads, so each access
// to messages_ goes through lock_. Both waiting methods check their condition before they sleep,
// so a message that came earlier ends the wait at once, and both give up after 60 seconds instead
// of hanging the run.
class Responder : public CommandResponseInterface {
public:
    void sendMessage(const COtxValue& message) override {
        std::lock_guard lock(lock_);
        messages_.push_back(message);
        changed_.notify_all();
    }
    // The count covers every message since construction, so a test that has already received some
    // must add them to n. Returns false on timeout.
    bool waitCount(std::size_t n) {
        std::unique_lock lock(lock_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return messages_.size() >= n; });
    }
    std::vector<COtxValue> messages() {
        std::lock_guard lock(lock_);
        return messages_;
    }
    // The response to request id (the first one).
    COtxValue responseTo(const COtxValue& id) {
        // Stays an empty value when no match comes in time, so the caller's comparison fails
        // instead of the test hanging. The scan runs from the oldest message, so an id used twice
        // in one test yields the earlier response.
        COtxValue found;
        std::unique_lock lock(lock_);
        changed_.wait_for(lock, std::chrono::seconds(60), [&] {
            for (const auto& m : messages_) {
                if (OTX::GetParameter(m, "id", 0) == id) {
                    found = m;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<COtxValue> messages_;
};

using Handler = std::function<COtxValue(const std::string&, const COtxValue&, const COtxValue&)>;

// Turns a name list and a function into a command object. The handler runs on worker threads,
// several at once, so whatever it captures by reference must be atomic or locked and must outlive
// the last running command.
class Object : public CommandObjectInterface {
public:
    Object(std::list<std::string> names, Handler handler) : names_(std::move(names)), handler_(std::move(handler)) {}
    std::list<std::string> SupportedCommands() override { return names_; }
    COtxValue Command(const std::string& name, const COtxValue& id, const COtxValue& parameters) override {
        return handler_(name, id, parameters);
    }

private:
    std::list<std::string> names_;
    Handler handler_;
};

std::shared_ptr<Object> object(std::list<std::string> names, Handler handler) {
    return std::make_shared<Object>(std::move(names), std::move(handler));
}

// A gate that commands wait at until the test opens it.
class Gate {
public:
    // The flag changes under the lock, so a waiter cannot check it, miss the notification and then
    // sleep. The gate never closes again: later waiters pass at once, and opening it twice does no
    // harm.
    void open() {
        {
            std::lock_guard lock(lock_);
            open_ = true;
        }
        changed_.notify_all();
    }
    // Returns false after 60 seconds. The handlers here ignore the result, so a gate that a failed
    // test leaves shut only delays its commands.
    bool wait() {
        std::unique_lock lock(lock_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return open_; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool open_ = false;
};

class Dispatcher : public ::testing::Test {
protected:
    // ExtensionVersion is used through static calls and keeps its records between them, so each
    // test clears it before and after to stay independent of the order of tests.
    void SetUp() override { ExtensionVersion::reset(); }
    void TearDown() override {
        // Drops the fixture's own reference; it is already null in the tests that reset it
        // themselves.
        commands.reset();
        ExtensionVersion::reset();
    }

    // The id is passed apart from the request because it is what the response is found by. It must
    // equal the id in the request and be new within the test, as responseTo() returns the first
    // match.
    COtxValue call(const COtxValue& request, const COtxValue& id) {
        commands->pushRequest(request);
        return responder->responseTo(id);
    }

    // Declared before commands, whose initialiser uses it. The fixture must hold this reference:
    // the dispatcher does not keep its responder alive, and responses count as lost once the
    // responder is gone.
    std::shared_ptr<Responder> responder = std::make_shared<Responder>();
    std::shared_ptr<CommandInterface> commands = std::make_shared<CommandInterfaceImpl>(responder);
};

std::string field(const COtxValue& response, const char* key) {
    return OTX::GetParameter(response, key, 0).ToString().String();
}

// Object A answers with the requested name and object B with "B", so the value of a response tells
// which object served it. "Y" is listed by both, "X" only by A and "Z" only by B.
TEST_F(Dispatcher, RegistryRules) {
    auto echo = [](const std::string& name, const COtxValue&, const COtxValue&) { return COtxString(name); };
    auto a = object({"X", "Y"}, echo);
    commands->registerObject("A", a);
    commands->registerObject("B", object({"Y", "Z"}, [](auto&&...) { return COtxString("B"); }));
    try {
        commands->registerObject("A", object({"X"}, [](auto&&...) { return COtxString("new"); }));
        // Reached only if the call did not throw. FAIL() returns from the test and throws nothing
        // here, so the catch below cannot swallow it.
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "A already registered");
    }
    // The refused registration must leave the first object in place, so the very same pointer is
    // expected.
    EXPECT_EQ(commands->getObject("A"), a);
    try {
        commands->getObject("C");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unknown object: C");
    }
    EXPECT_EQ(field(call(requestMessage("X", COtxInt(1, 2)), COtxInt(1, 2)), "value"), "X");
    // The first object that lists a name serves it.
    EXPECT_EQ(field(call(requestMessage("Y", COtxInt(2, 2)), COtxInt(2, 2)), "value"), "Y");
    commands->unregisterObject("A");
    // Unregistering a name that is no longer there must pass without an exception.
    commands->unregisterObject("A");
    const COtxValue r = call(requestMessage("X", COtxInt(3, 2)), COtxInt(3, 2));
    EXPECT_EQ(field(r, "type"), "Fail");
    EXPECT_EQ(field(r, "value"), "Unsupported request: X");
    // Removing A takes away only what A served; B still answers for "Z".
    EXPECT_EQ(field(call(requestMessage("Z", COtxInt(4, 2)), COtxInt(4, 2)), "value"), "B");
}

struct FailCase {
    const char* name;
    COtxValue request;
    COtxValue response;  // "response", "id", "type" and "value"; an empty "value" is not compared
};

class DispatcherFailures : public Dispatcher, public ::testing::WithParamInterface<FailCase> {};

// The handler throws one of four kinds by request name: a standard exception, a library exception,
// a COtxValue and an int. A thrown COtxValue is expected back unchanged as the "value" of the
// response, while the int carries no text and gets a fixed one.
TEST_P(DispatcherFailures, AnswersFail) {
    commands->registerObject("T", object({"Runtime", "Otx", "Value", "Other"},
                                         [](const std::string& name, const COtxValue&, const COtxValue&) -> COtxValue {
                                             if (name == "Runtime") throw std::runtime_error("plain failure");
                                             if (name == "Otx") throw COtxException(7, "library failure");
                                             if (name == "Value") throw mapOf({{"code", COtxInt(12, 2)}});
                                             throw 42;
                                         }));
    commands->pushRequest(GetParam().request);
    // Waits by count and not by id, because a request that lacks a name or an id is answered under
    // id 0.
    ASSERT_TRUE(responder->waitCount(1));
    const COtxValue got = responder->messages().front();
    const COtxValue& want = GetParam().response;
    for (const char* key : {"response", "id", "type"}) {
        EXPECT_EQ(OTX::GetParameter(got, key, 0), OTX::GetParameter(want, key, 0)) << key;
    }
    const COtxValue value = OTX::GetParameter(want, "value", 0);
    // An empty expected value means that the wording is left open; the answer must still carry
    // some string.
    if (value.Type() == OTX::EmptyType) {
        EXPECT_EQ(OTX::GetParameter(got, "value", 0).Type(), OTX::StringType);
    } else {
        EXPECT_EQ(OTX::GetParameter(got, "value", 0), value);
    }
}

COtxValue fail(const char* response, const COtxValue& id, const COtxValue& value = COtxValue()) {
    return mapOf({{"response", COtxString(response)}, {"id", id}, {"type", COtxString("Fail")}, {"value", value}});
}

// An answer repeats only what was read before the failure. "NoName" carries id 5 but is answered
// with "Unknown" and id 0, while "NoId" keeps its name "Runtime" and gets id 0. The last argument
// turns each case name into a test name suffix, so the names must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Requests, DispatcherFailures,
    ::testing::Values(FailCase{"NoName", mapOf({{"id", COtxInt(5, 2)}}), fail("Unknown", COtxInt(0, 2))},
                      FailCase{"NameNotAString", mapOf({{"request", COtxInt(1, 2)}, {"id", COtxInt(5, 2)}}),
                               fail("Unknown", COtxInt(0, 2))},
                      FailCase{"NoId", mapOf({{"request", COtxString("Runtime")}}), fail("Runtime", COtxInt(0, 2))},
                      FailCase{"Unsupported", requestMessage("Nope", COtxInt(5, 2)),
                               fail("Nope", COtxInt(5, 2), COtxString("Unsupported request: Nope"))},
                      FailCase{"StdException", requestMessage("Runtime", COtxString("a")),
                               fail("Runtime", COtxString("a"), COtxString("plain failure"))},
                      FailCase{"LibraryException", requestMessage("Otx", COtxInt(5, 2)),
                               fail("Otx", COtxInt(5, 2), COtxString("library failure"))},
                      FailCase{"ThrownValue", requestMessage("Value", COtxInt(5, 2)),
                               fail("Value", COtxInt(5, 2), mapOf({{"code", COtxInt(12, 2)}}))},
                      FailCase{"AnythingElse", requestMessage("Other", COtxInt(5, 2)),
                               fail("Other", COtxInt(5, 2), COtxString("Unknown exception"))}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Dispatcher, IdsComeBackUnchangedAndParametersDefaultToAnEmptyMap) {
    // Returns its parameters as the result, so "value" shows what the dispatcher passes to a
    // command whose request was built without parameters.
    commands->registerObject("E", object({"Echo"}, [](auto&, auto&, const COtxValue& p) { return p; }));
    for (const COtxValue& id : {COtxValue(COtxString("text id")), mapOf({{"nested", COtxList({COtxInt(1, 2)})}}),
                                COtxValue(COtxBool(true))}) {
        const COtxValue r = call(requestMessage("Echo", id), id);
        EXPECT_EQ(OTX::GetParameter(r, "id", 0), id);
        EXPECT_EQ(OTX::GetParameter(r, "value", 0), COtxMap());
        EXPECT_EQ(field(r, "response"), "Echo");
        EXPECT_EQ(field(r, "type"), "Success");
    }
}

TEST_F(Dispatcher, EmptyResultSendsNothing) {
    std::atomic<int> calls{0};
    commands->registerObject("S", object({"Silent"}, [&](auto&&...) {
                                 ++calls;
                                 return COtxValue();
                             }));
    commands->pushRequest(requestMessage("Silent", COtxInt(1, 2)));
    // The counter rises before the handler returns, so this proves only that the command has
    // begun. Whether a message follows is settled by dropping the dispatcher next.
    ASSERT_TRUE(vormtest::waitFor([&] { return calls == 1; }));
    commands.reset();  // joins the workers: whatever they would send is sent
    EXPECT_TRUE(responder->messages().empty());
}

TEST_F(Dispatcher, ResponseTypeOutsideTheTableIsRefused) {
    // -1 and 4 lie just outside the valid range 0 to 3, and 100 lies far beyond it.
    for (int type : {-1, 4, 100}) {
        EXPECT_THROW(commands->sendResponse(type, "X", COtxInt(0, 2), COtxString("v")), std::out_of_range);
    }
    commands->sendResponse(3, "Tick", COtxInt(0, 2), COtxString("v"));
    // sendResponse() delivers on the calling thread, so no wait is needed. A count of exactly one
    // also shows that the three refused calls sent nothing.
    ASSERT_EQ(responder->messages().size(), 1u);
    EXPECT_EQ(field(responder->messages()[0], "type"), "Event");
}

// After any kind of exception all four workers still serve: four requests meet inside at once.
TEST_F(Dispatcher, WorkersSurviveEveryException) {
    std::atomic<int> inside{0};
    commands->registerObject("T", object({"Throw", "Meet"}, [&](const std::string& name, auto&, auto&) -> COtxValue {
                                 if (name == "Throw") throw 42;
                                 ++inside;
                                 // Each command waits until four have been inside. Had an
                                 // exception ended even one worker, only three could meet, their
                                 // waits would run out and they would answer false.
                                 return COtxBool(vormtest::waitFor([&] { return inside >= 4; }));
                             }));
    for (int i = 0; i < 12; ++i) commands->pushRequest(requestMessage("Throw", COtxInt(i, 2)));
    ASSERT_TRUE(responder->waitCount(12));
    // Ids from 100 up stay clear of the ids 0 to 11 used above, whose "Fail" answers responseTo()
    // would otherwise find first.
    for (int i = 0; i < 4; ++i) commands->pushRequest(requestMessage("Meet", COtxInt(100 + i, 2)));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(OTX::GetParameter(responder->responseTo(COtxInt(100 + i, 2)), "value", 0), COtxBool(true));
    }
}

// Four requests run at once; a fifth starts only when one of them has ended.
TEST_F(Dispatcher, FifthRequestWaitsForAFreeWorker) {
    // Indexed by request id, so the ids in this test must run from 0 to 4.
    Gate gates[5];
    std::mutex logLock;
    std::vector<std::string> log;
    int running = 0, most = 0;
    auto note = [&](std::string what) {
        std::lock_guard lock(logLock);
        log.push_back(std::move(what));
    };
    auto logged = [&] {
        std::lock_guard lock(logLock);
        return log.size();
    };
    // A worker counts itself and notes its start in one step, so the log holds every start that
    // the count holds.
    commands->registerObject("B", object({"Block"}, [&](auto&, const COtxValue& id, auto&) {
                                 {
                                     std::lock_guard lock(logLock);
                                     // Keeps the highest number of commands seen running together;
                                     // the count is raised and compared under one lock, so no peak
                                     // is missed.
                                     most = std::max(most, ++running);
                                     log.push_back("start " + id.ToString().String());
                                 }
                                 gates[id.Int()].wait();
                                 std::lock_guard lock(logLock);
                                 // Done before the handler returns, thus before this worker can
                                 // take another request. The fifth start therefore never counts on
                                 // top of a command that has already ended, and most stays at 4.
                                 --running;
                                 return COtxString("done");
                             }));
    for (int i = 0; i < 4; ++i) commands->pushRequest(requestMessage("Block", COtxInt(i, 2)));
    ASSERT_TRUE(vormtest::waitFor([&] { return logged() == 4; }));
    commands->pushRequest(requestMessage("Block", COtxInt(4, 2)));
    // Logged before the gate opens, so the fifth start, which depends on that gate, must come
    // after it: four starts at 0 to 3, "release 0" at index 4, "start 4" at index 5.
    note("release 0");
    gates[0].open();
    responder->responseTo(COtxInt(0, 2));
    ASSERT_TRUE(vormtest::waitFor([&] {
        std::lock_guard lock(logLock);
        return log.back() == "start 4";
    }));
    // Gate 0 is opened a second time here, which changes nothing.
    for (auto& g : gates) g.open();
    for (int i = 1; i < 5; ++i) responder->responseTo(COtxInt(i, 2));
    std::lock_guard lock(logLock);
    EXPECT_EQ(most, 4);
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[4], "release 0");
    EXPECT_EQ(log[5], "start 4");
}

namespace {

// A command object whose "Block" requests count themselves running and wait at the gate.
std::shared_ptr<Object> blocking(Gate& gate, std::atomic<int>& running) {
    // The gate and the counter are captured by reference and must outlive the commands. The
    // counter rises before the wait and never falls, so it equals WorkerCount exactly when every
    // worker is held at a closed gate.
    return object({"Block"}, [&gate, &running](auto&&...) {
        ++running;
        gate.wait();
        return COtxString("done");
    });
}

}  // namespace

// With every worker busy the queue fills to its limit and a further push waits for room; once
// the workers are free every request is answered.
TEST(DispatcherQueue, FullQueueHoldsThePusherBack) {
    constexpr std::size_t limit = 3;
    // Five more than the workers and the queue can take while the gate is shut: with 4 workers, 4
    // + 3 + 5 = 12 requests, so the pusher is sure to run into the limit.
    constexpr int total = CommandInterfaceImpl::WorkerCount + static_cast<int>(limit) + 5;
    auto responder = std::make_shared<Responder>();
    auto dispatcher = std::make_shared<CommandInterfaceImpl>(responder, limit);
    Gate gate;
    std::atomic<int> running{0};
    dispatcher->registerObject("B", blocking(gate, running));
    std::atomic<int> pushed{0};
    std::atomic<std::size_t> mostQueued{0};
    // Pushing needs its own thread, since the eighth push blocks until the gate opens and the test
    // thread is the one that opens it.
    std::thread pusher([&] {
        for (int i = 0; i < total; ++i) {
            dispatcher->pushRequest(requestMessage("Block", COtxInt(i, 2)));
            // Reading and then storing is enough here, as only this thread writes mostQueued.
            mostQueued = std::max(mostQueued.load(), dispatcher->queuedRequests());
            ++pushed;
        }
    });
    // All three conditions together describe the full state: 4 requests held by workers, 3 queued
    // and at least 7 pushes returned, which leaves the pusher at its next push.
    ASSERT_TRUE(vormtest::waitFor([&] {
        return running == CommandInterfaceImpl::WorkerCount && dispatcher->queuedRequests() == limit &&
               pushed >= CommandInterfaceImpl::WorkerCount + static_cast<int>(limit);
    }));
    gate.open();
    pusher.join();
    EXPECT_LE(mostQueued.load(), limit);
    ASSERT_TRUE(responder->waitCount(total));
    for (int i = 0; i < total; ++i) EXPECT_EQ(field(responder->responseTo(COtxInt(i, 2)), "type"), "Success") << i;
    // gate and running are declared after the dispatcher and so are destroyed before it. Stopping
    // the workers first makes sure that none still uses them.
    dispatcher->shutdown();
}

// A push that waits for room returns when the dispatcher shuts down.
TEST(DispatcherQueue, ShutdownReleasesAWaitingPusher) {
    auto responder = std::make_shared<Responder>();
    auto dispatcher = std::make_shared<CommandInterfaceImpl>(responder, 1);
    Gate gate;
    std::atomic<int> running{0};
    dispatcher->registerObject("B", blocking(gate, running));
    std::atomic<int> pushed{0};
    std::thread pusher([&] {
        for (int i = 0; i < CommandInterfaceImpl::WorkerCount + 3; ++i) {
            dispatcher->pushRequest(requestMessage("Block", COtxInt(i, 2)));
            ++pushed;
        }
    });
    // With a limit of 1, four requests run and one waits, so five pushes return and the sixth has
    // to wait for room.
    ASSERT_TRUE(vormtest::waitFor([&] { return running == CommandInterfaceImpl::WorkerCount && pushed >= 5; }));
    // Runs on its own thread because shutdown() waits for the four commands that are still held at
    // the gate.
    std::thread stopper([&] { dispatcher->shutdown(); });
    // Joined before the gate opens, so only the shutdown can have released the pusher. Were the
    // gate opened first, a worker could make room and the test would prove nothing.
    pusher.join();
    gate.open();
    stopper.join();
    // All seven pushes returned: five with room, the sixth released by the shutdown, and the
    // seventh without waiting for room either.
    EXPECT_EQ(pushed.load(), CommandInterfaceImpl::WorkerCount + 3);
}

// Counts the requests dropped unserved.
class DropCounting : public Object {
public:
    DropCounting(std::list<std::string> names, Handler handler, std::atomic<int>& dropped)
        : Object(std::move(names), std::move(handler)), dropped_(dropped) {}
    void RequestDropped(const std::string&, const COtxValue&) override { ++dropped_; }

private:
    std::atomic<int>& dropped_;
};

// Destruction drops the objects, waits for running commands and drops queued requests.
TEST_F(Dispatcher, DestructionWaitsForRunningCommands) {
    Gate gate;
    std::atomic<int> started{0}, finished{0}, dropped{0};
    std::weak_ptr<CommandObjectInterface> weak;
    {
        // The list type is spelled out because make_shared cannot deduce a type from a braced
        // list.
        auto o = std::make_shared<DropCounting>(std::list<std::string>{"Block"},
                                                [&](auto&&...) {
                                                    ++started;
                                                    gate.wait();
                                                    ++finished;
                                                    return COtxString("done");
                                                },
                                                dropped);
        // Once this block ends, the test holds no strong reference, so weak expires only when the
        // dispatcher has let go of the object too.
        weak = o;
        commands->registerObject("B", o);
    }
    // Six requests for four workers: four start and two stay in the queue.
    for (int i = 0; i < 6; ++i) commands->pushRequest(requestMessage("Block", COtxInt(i, 2)));
    ASSERT_TRUE(vormtest::waitFor([&] { return started == 4; }));
    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        commands.reset();
        destroyed = true;
    });
    // The destruction has begun once it dropped the two queued requests; only then may the
    // running commands end.
    ASSERT_TRUE(vormtest::waitFor([&] { return dropped == 2; }));
    // The four commands are still held at the gate, so the destructor cannot have returned yet.
    EXPECT_FALSE(destroyed.load());
    gate.open();
    destroyer.join();
    // Checked after the join: four finished commands show that destruction waited for them, and
    // four starts show that the two queued requests never ran.
    EXPECT_EQ(finished.load(), 4);
    EXPECT_EQ(started.load(), 4);
    EXPECT_TRUE(weak.expired());
    // The running commands still deliver their responses during destruction; the two dropped
    // requests get none.
    EXPECT_EQ(responder->messages().size(), 4u);
}

// A command that drops the last reference to the dispatcher destroys it on its own worker.
TEST_F(Dispatcher, LastReferenceDroppedOnAWorker) {
    Gate released;
    // A second reference that the command itself drops through the captured variable.
    std::shared_ptr<CommandInterface> kept = commands;
    commands->registerObject("D", object({"Drop"}, [&](auto&&...) {
                                 released.wait();
                                 kept.reset();
                                 return COtxString("dropped");
                             }));
    commands->pushRequest(requestMessage("Drop", COtxInt(1, 2)));
    // The fixture's reference must go before the gate opens. Otherwise the command could drop its
    // reference first, and the last one would then be dropped on the test thread.
    commands.reset();
    released.open();
    EXPECT_EQ(field(responder->responseTo(COtxInt(1, 2)), "value"), "dropped");
}

TEST_F(Dispatcher, VersionRecords) {
    EXPECT_EQ(field(call(requestMessage("GetVersions", COtxInt(1, 2)), COtxInt(1, 2)), "value"),
              "Unsupported request: GetVersions");
    // Only this call passes a dispatcher, and it makes "GetVersions" available. The calls with
    // nullptr just add records, which show up in the same answer.
    ExtensionVersion::addVersion("Prog", "1.0", "today", commands);
    ExtensionVersion::addVersion("Utils", "6.2.2.59", "Fri Feb 4 19:14:12 GMTST 2022", nullptr);
    ExtensionVersion::addVersion("Prog", "1.0", "again", nullptr);
    // Lists the same command but is registered later, so the version object must keep serving it.
    commands->registerObject("Other", object({"GetVersions"}, [](auto&&...) { return COtxString("other"); }));
    const COtxValue r = call(requestMessage("GetVersions", COtxInt(2, 2)), COtxInt(2, 2));
    EXPECT_EQ(field(r, "type"), "Success");
    // Records come back in the order they were added, and the repeated "Prog" 1.0 is kept as an
    // entry of its own.
    EXPECT_EQ(OTX::GetParameter(r, "value", 0),
              COtxList({makeVersionEntry("Prog", "1.0", "today"),
                        makeVersionEntry("Utils", "6.2.2.59", "Fri Feb 4 19:14:12 GMTST 2022"),
                        makeVersionEntry("Prog", "1.0", "again")}));
    EXPECT_EQ(makeVersionEntry("a", "b", "c"),
              mapOf({{"name", COtxString("a")}, {"number", COtxString("b")}, {"date", COtxString("c")}}));
}

TEST_F(Dispatcher, VersionObjectAlreadyRegisteredReachesTheCaller) {
    // Takes the name under which addVersion() registers its own object, so that registration
    // throws and the exception passes through addVersion().
    commands->registerObject("GetVersions", object({"GetVersions"}, [](auto&&...) { return COtxString("x"); }));
    EXPECT_THROW(ExtensionVersion::addVersion("Prog", "1", "d", commands), std::runtime_error);
    // The instance stays made and is not registered again.
    EXPECT_NO_THROW(ExtensionVersion::addVersion("Prog", "1", "d", commands));
}

// What the dispatcher told of each request of "Note", by read ticket: its parameters when read,
// how often it was served and dropped, and how many messages had been answered at the drop.
class Ledger : public CommandObjectInterface {
public:
    // One entry per read ticket. answeredAtDrop is the number of messages sent before the drop
    // notice, which lets a test compare it with the position of the request's own answer.
    struct Entry {
        std::string read;
        int served = 0;
        int dropped = 0;
        std::size_t answeredAtDrop = 0;
    };

    explicit Ledger(std::shared_ptr<Responder> responder) : responder_(std::move(responder)) {}
    std::list<std::string> SupportedCommands() override { return {"Note"}; }
    void RequestRead(const std::string&, const COtxValue& parameters) override {
        std::lock_guard lock(lock_);
        // The parameters as JSON identify the request later, since some requests here have no id.
        // The subscript creates the entry for a ticket seen for the first time.
        entries_[ReadTicket::current()].read = parameters.ToJSON().String();
    }
    COtxValue Command(const std::string&, const COtxValue&, const COtxValue&) override {
        std::lock_guard lock(lock_);
        // Looked up by the ticket in force during the command. Under any other ticket the count
        // would land in a different entry and the checks on this request would fail.
        ++entries_[ReadTicket::current()].served;
        return COtxString("noted");
    }
    void RequestDropped(const std::string&, const COtxValue&) override {
        // Asked before lock_ is taken, so the responder's lock and this one are never held
        // together.
        const std::size_t answered = responder_->messages().size();
        std::lock_guard lock(lock_);
        Entry& entry = entries_[ReadTicket::current()];
        ++entry.dropped;
        entry.answeredAtDrop = answered;
    }
    // Returns a copy made under the lock, so a test can go through it while workers keep writing.
    std::map<std::uint64_t, Entry> entries() {
        std::lock_guard lock(lock_);
        return entries_;
    }

private:
    std::shared_ptr<Responder> responder_;
    std::mutex lock_;
    std::map<std::uint64_t, Entry> entries_;
};

// Every way the dispatcher refuses or drops a request before its command ends the request's read
// notice, once, at the object that was told and before the refusal is answered; a request served
// is never dropped, and its command sees the ticket it was read under.
TEST(DispatcherReadNotice, ARequestRefusedBeforeItsCommandEndsItsReadNotice) {
    auto responder = std::make_shared<Responder>();
    auto ledger = std::make_shared<Ledger>(responder);
    // Each request carries its number both as id and as parameter "n". The parameter still
    // identifies it when the id is erased to provoke a refusal.
    const auto note = [](long long n, bool withId = true) {
        COtxValue request = requestMessage("Note", COtxInt(n, 2), mapOf({{"n", COtxInt(n, 2)}}));
        if (!withId) request.Map().erase(COtxString("id"));
        return request;
    };
    const auto entryOf = [&](long long n) {
        const std::string read = "{\"n\":" + std::to_string(n) + "}";
        std::vector<Ledger::Entry> found;
        for (const auto& [ticket, entry] : ledger->entries())
            if (entry.read == read) found.push_back(entry);
        // Unless exactly one entry matches, the result has zero counters and a text such as "(told
        // 0 times)", so a check that expects 1 fails or, inside waitFor, simply tries again.
        return found.size() == 1 ? found.front() : Ledger::Entry{"(told " + std::to_string(found.size()) + " times)"};
    };
    // Where the answer of the message that matches stands among the answers.
    const auto answerIndex = [&](const std::function<bool(const COtxValue&)>& matches) {
        const std::vector<COtxValue> messages = responder->messages();
        for (std::size_t i = 0; i < messages.size(); ++i)
            if (matches(messages[i])) return i;
        // One past the last index stands for no match.
        return messages.size();
    };
    const auto answerTo = [&](long long id) {
        return answerIndex([&](const COtxValue& m) { return OTX::GetParameter(m, "id", 0) == COtxInt(id, 2); });
    };

    auto dispatcher = std::make_shared<CommandInterfaceImpl>(responder);
    dispatcher->registerObject("L", ledger);
    Gate gate;
    std::atomic<int> running{0};
    dispatcher->registerObject("B", blocking(gate, running));

    // Served: told and served under one ticket, never dropped.
    dispatcher->pushRequest(note(1));
    EXPECT_EQ(field(responder->responseTo(COtxInt(1, 2)), "type"), "Success");
    EXPECT_EQ(entryOf(1).served, 1);
    EXPECT_EQ(entryOf(1).dropped, 0);
    // No notice and no command ran under ticket 0.
    EXPECT_EQ(ledger->entries().count(0), 0u);

    // No "id": dropped before the "Fail" goes out.
    std::size_t answered = responder->messages().size();
    dispatcher->pushRequest(note(2, false));
    ASSERT_TRUE(responder->waitCount(answered + 1));
    EXPECT_EQ(field(responder->messages().back(), "value"), "Missing parameter \"id\"");
    EXPECT_EQ(entryOf(2).dropped, 1);
    EXPECT_EQ(entryOf(2).served, 0);
    // Nothing else is being answered at this point, so an exact match is possible: the drop notice
    // came while the count was still the old one, before the "Fail" was recorded.
    EXPECT_EQ(entryOf(2).answeredAtDrop, answered);

    // Its object unregistered while it waited for a worker: the object told is told of the drop.
    for (long long i = 0; i < CommandInterfaceImpl::WorkerCount; ++i)
        dispatcher->pushRequest(requestMessage("Block", COtxInt(100 + i, 2)));
    // With every worker held, the next request must stay in the queue, which leaves time to
    // unregister its object.
    ASSERT_TRUE(vormtest::waitFor([&] { return running == CommandInterfaceImpl::WorkerCount; }));
    dispatcher->pushRequest(note(3));
    dispatcher->unregisterObject("L");
    gate.open();
    EXPECT_EQ(field(responder->responseTo(COtxInt(3, 2)), "value"), "Unsupported request: Note");
    EXPECT_EQ(entryOf(3).dropped, 1);
    EXPECT_EQ(entryOf(3).served, 0);
    // The released "Block" commands answer at the same time, so the exact count is open. If five
    // messages were out at the drop, the answer to request 3 must stand at index 5 or later.
    EXPECT_LE(entryOf(3).answeredAtDrop, answerTo(3));

    // Queued when the workers stop, and pushed after: dropped unanswered.
    dispatcher = std::make_shared<CommandInterfaceImpl>(responder);
    // The same ledger serves the second dispatcher. Its entries share one map with the earlier
    // ones, so a ticket that came up again would merge two requests and break the final check.
    dispatcher->registerObject("L", ledger);
    Gate second;
    std::atomic<int> held{0};
    dispatcher->registerObject("B", blocking(second, held));
    for (long long i = 0; i < CommandInterfaceImpl::WorkerCount; ++i)
        dispatcher->pushRequest(requestMessage("Block", COtxInt(200 + i, 2)));
    ASSERT_TRUE(vormtest::waitFor([&] { return held == CommandInterfaceImpl::WorkerCount; }));
    dispatcher->pushRequest(note(4));
    dispatcher->pushRequest(note(5, false));
    std::thread stopper([&] { dispatcher->shutdown(); });
    // Both drops must show while the commands are still held, so shutdown() has to empty the queue
    // before it waits for the workers.
    EXPECT_TRUE(vormtest::waitFor([&] { return entryOf(4).dropped == 1 && entryOf(5).dropped == 1; }));
    second.open();
    stopper.join();
    // The workers are gone, so the push itself must give the read notice and the drop notice
    // before it returns; the checks below do not wait.
    dispatcher->pushRequest(note(6));
    for (long long n : {4, 5, 6}) {
        EXPECT_EQ(entryOf(n).dropped, 1) << n;
        EXPECT_EQ(entryOf(n).served, 0) << n;
    }
    dispatcher.reset();
    int notesAnswered = 0;
    for (const COtxValue& message : responder->messages()) notesAnswered += field(message, "response") == "Note";
    // Request 5 also lacks an id but gets no "Fail", because it was dropped from the queue before
    // a worker took it.
    EXPECT_EQ(notesAnswered, 3);  // 1, 2 and 3
    // Each request read was told once and ended once.
    for (const auto& [ticket, entry] : ledger->entries()) EXPECT_EQ(entry.served + entry.dropped, 1) << entry.read;
}

// A responder whose sends fail when told, and whose held-back messages may fail when written.
class Lossy : public CommandResponseInterface {
public:
    void sendMessage(const COtxValue&) override {
        if (failSends) throw std::runtime_error("Error: 32");
    }
    bool delivered(bool flush) override {
        if (flush) ++flushes;
        // A held-back failure shows only when a flush is asked for; without one the responder
        // still reports success.
        return !(heldFail && flush);
    }
    std::atomic<bool> failSends{false};
    bool heldFail = false;
    int flushes = 0;
};

// Every way a response can be lost shows in responsesDelivered, from then on: a send that failed
// (the dispatcher swallows it), a responder that tells of a failure when asked to write what it
// holds, and a responder that is gone.
TEST(DispatcherDelivery, ResponsesDeliveredTellsOfEveryLostResponse) {
    const struct {
        const char* name;
        // Takes the pointer by reference so that a case can release the test's own responder. It
        // is empty for the case without a loss.
        std::function<void(std::shared_ptr<Lossy>&)> loss;  // before the second response
        // The expected result of responsesDelivered(false) after the second response: true when
        // nothing was lost, but also when the loss can only come to light through a flush.
        bool seenWithoutFlush;
    } cases[] = {
        {"none", nullptr, true},
        {"a send failed", [](std::shared_ptr<Lossy>& r) { r->failSends = true; }, false},
        {"held back, failed when written", [](std::shared_ptr<Lossy>& r) { r->heldFail = true; }, true},
        {"responder gone", [](std::shared_ptr<Lossy>& r) { r.reset(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto responder = std::make_shared<Lossy>();
        auto commands = std::make_shared<CommandInterfaceImpl>(responder);
        commands->sendResponse(Progress, "P", COtxInt(1, 2), COtxString("one"));
        EXPECT_TRUE(commands->responsesDelivered(false));
        if (c.loss) c.loss(responder);
        commands->sendResponse(Progress, "P", COtxInt(1, 2), COtxString("two"));
        EXPECT_EQ(commands->responsesDelivered(false), c.seenWithoutFlush);
        // An empty function converts to false, so this expects true only for the case without a
        // loss.
        EXPECT_EQ(commands->responsesDelivered(true), !c.loss);
        if (responder) {
            // Once a loss is known, the dispatcher answers without asking the responder to flush.
            // So there is one flush where the call without flush still returned true, and none
            // after a failed send.
            EXPECT_EQ(responder->flushes, c.seenWithoutFlush ? 1 : 0) << "asked to write what it holds";
            // The responder works again from here on, so a false result below can come only from
            // what the dispatcher remembers.
            responder->failSends = false;
            responder->heldFail = false;
        }
        EXPECT_EQ(commands->responsesDelivered(false), !c.loss) << "a loss is never forgotten";
        EXPECT_EQ(commands->responsesDelivered(true), !c.loss);
        commands->shutdown();
    }
}

}  // namespace

// The dispatcher in-process: lookup, the three failure kinds, empty results, first registration
// kept, and four workers.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "KydExtension/CodeMessageResult.h"
#include "KydExtension/KydDispatcher.h"
#include "extension/tests/WireCheck.h"
#include "outside/Valdex/Valdex.h"
#include "testsupport/TestEnv.h"

namespace {

using vormtest::mapOf;

class Recorder : public vormextension::CommandResponseInterface {
public:
    // Called from the dispatcher's threads while the test reads, hence the lock.
    void sendMessage(const COtxValue& message) override {
        std::lock_guard guard(lock_);
        messages_.push_back(message);
    }
    // Hands out a copy, so callers can walk through the messages without holding the lock while
    // more arrive.
    std::vector<COtxValue> messages() {
        std::lock_guard guard(lock_);
        return messages_;
    }
    // The message answering id, once it came.
    COtxValue answer(long long id) {
        // Set from inside the wait's condition through the comma expression; it stays an empty
        // value when no message with this id came, and the comparison in the test then fails.
        COtxValue found;
        vormtest::waitFor([&] {
            for (const COtxValue& m : messages())
                if (OTX::GetParameter(m, "id", 0) == COtxInt(id, 2)) return (found = m), true;
            return false;
        });
        return found;
    }

private:
    std::mutex lock_;
    std::vector<COtxValue> messages_;
};

// A method whose behaviour is chosen by its request name.
class Scripted : public vormextension::NativeMethodInterface {
public:
    // Covers the ways a method can end: an exception with text, a thrown value, a returned value
    // and an empty value. A name not listed, such as "Echo", gives its parameters back.
    COtxValue NativeMethod(const std::string& name, const COtxValue&, const COtxValue& parameters) override {
        if (name == "Text") throw std::runtime_error("plain failure");
        if (name == "Value") throw kyd::CodeMessageResult(1002, "Invalid");
        if (name == "Returned") return kyd::CodeMessageResult(2, "not found");
        if (name == "Empty") return COtxValue();
        return parameters;
    }
};

// Blocks until released; counts how many run at once.
class Slow : public vormextension::NativeMethodInterface {
public:
    // Notes its id on entry and then waits for a release. The wait gives up the lock, so further
    // calls can enter while this one is held.
    COtxValue NativeMethod(const std::string&, const COtxValue& id, const COtxValue&) override {
        std::unique_lock guard(lock_);
        started.push_back(id.Int());
        ++running;
        // One condition variable serves both waitStarted() and the held calls, so all waiters are
        // woken and each checks its own condition.
        changed_.notify_all();
        changed_.wait(guard, [&] { return released > 0; });
        // Releases are counted, not flagged: each call uses one up, so a single release() lets
        // exactly one call finish.
        --released;
        --running;
        return COtxString("done");
    }
    void release() {
        std::lock_guard guard(lock_);
        ++released;
        changed_.notify_all();
    }
    bool waitStarted(std::size_t n) {
        std::unique_lock guard(lock_);
        // The time limit turns a call that never starts into a failed assertion instead of a
        // hanging test.
        return changed_.wait_for(guard, std::chrono::seconds(30), [&] { return started.size() >= n; });
    }
    std::vector<long long> startedIds() {
        std::lock_guard guard(lock_);
        return started;
    }

    int running = 0;

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<long long> started;
    int released = 0;
};

// The fixture owns the recorder and the scripted method because the dispatcher keeps neither
// alive; without these members both would be gone before the first request.
struct Dispatcher : ::testing::Test {
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<kyd::KydDispatcher> dispatcher = std::make_shared<kyd::KydDispatcher>(recorder);
    std::shared_ptr<Scripted> scripted = std::make_shared<Scripted>();

    void send(const std::string& name, long long id, const COtxValue& parameters = COtxValue()) {
        dispatcher->pushRequest(vormtest::requestMessage(name, COtxInt(id, 2), parameters));
    }
    // Runs also after a test has called shutdown() itself, so shutdown() has to bear a second
    // call.
    ~Dispatcher() override { dispatcher->shutdown(); }
};

TEST_F(Dispatcher, AnswersByTheFailureKindOfTheMethod) {
    for (const char* name : {"Text", "Value", "Returned", "Empty", "Echo"}) dispatcher->registerMethod(name, scripted);
    // "Value" and "Returned" differ just in throwing against returning: a thrown value makes the
    // type "Fail", a returned one "Success", and the value itself passes unchanged either way.
    const struct {
        const char* name;
        const char* type;
        COtxValue value;
    } cases[] = {
        {"Text", "Fail", COtxString("plain failure")},
        {"Value", "Fail", kyd::CodeMessageResult(1002, "Invalid")},
        {"Returned", "Success", kyd::CodeMessageResult(2, "not found")},
        {"Echo", "Success", COtxMap()},  // no "parameters": an empty map
        {"Missing", "Fail", COtxString("Unknown server request: Missing")},
    };
    // Ids follow the table, 1 for "Text" up to 5 for "Missing"; the count starts over below so
    // that each row finds its own answer.
    long long id = 0;
    for (const auto& c : cases) send(c.name, ++id);
    send("Empty", 100);
    send("Echo", 101);  // 100 is taken before 101; shutdown() waits for it
    id = 0;
    for (const auto& c : cases) {
        const COtxValue answer = recorder->answer(++id);
        EXPECT_EQ(OTX::GetParameter(answer, "response", 0), COtxString(c.name));
        EXPECT_EQ(OTX::GetParameter(answer, "type", 0), COtxString(c.type)) << c.name;
        EXPECT_EQ(OTX::GetParameter(answer, "value", 0), c.value) << c.name;
    }
    // The absence of an answer to 100 can be checked only when nothing is in work any more. The
    // answer to 101 shows that 100 was taken, and shutdown() lets it end; an earlier look might
    // simply be too soon.
    recorder->answer(101);
    dispatcher->shutdown();
    for (const COtxValue& m : recorder->messages()) EXPECT_NE(OTX::GetParameter(m, "id", 0), COtxInt(100, 2));
}

// The responder's own word on what it held back, and a responder gone, reach responsesDelivered.
TEST(KydDelivery, ALostResponseShowsInResponsesDelivered) {
    struct Held : vormextension::CommandResponseInterface {
        void sendMessage(const COtxValue&) override {}
        // False only when both hold: the caller asks for a flush and the test has set
        // failWhenWritten.
        bool delivered(bool flush) override { return !(flush && failWhenWritten); }
        bool failWhenWritten = false;
    };
    auto responder = std::make_shared<Held>();
    kyd::KydDispatcher dispatcher(responder);
    dispatcher.sendResponse(2, "P", COtxInt(1, 2), COtxString("one"));
    EXPECT_TRUE(dispatcher.responsesDelivered(true));
    responder->failWhenWritten = true;
    // Without a flush the responder reports no loss yet, so the same state gives true here and
    // false on the next line.
    EXPECT_TRUE(dispatcher.responsesDelivered(false));
    EXPECT_FALSE(dispatcher.responsesDelivered(true));

    // The temporary pointer is the only owner and ends with this statement, so the dispatcher's
    // weak hold is already empty when the response is sent. That loss shows even without a flush.
    kyd::KydDispatcher orphaned(std::make_shared<Held>());  // its responder is gone at once
    orphaned.sendResponse(2, "P", COtxInt(1, 2), COtxString("one"));
    EXPECT_FALSE(orphaned.responsesDelivered(false));
    dispatcher.shutdown();
    orphaned.shutdown();
}

TEST_F(Dispatcher, KeepsTheFirstRegistrationAndHoldsMethodsWeakly) {
    auto other = std::make_shared<Scripted>();
    dispatcher->registerMethod("Echo", scripted);
    dispatcher->registerMethod("Echo", std::make_shared<Slow>());  // ignored: would block
    {
        // The method dies at the end of this block while its name stays registered. A request for
        // it is then "unavailable", which is a different answer from that for an unknown name.
        auto gone = std::make_shared<Scripted>();
        dispatcher->registerMethod("Gone", gone);
    }
    send("Echo", 1, mapOf({{"a", COtxInt(1, 2)}}));
    send("Gone", 2);
    EXPECT_EQ(OTX::GetParameter(recorder->answer(1), "value", 0), mapOf({{"a", COtxInt(1, 2)}}));
    EXPECT_EQ(OTX::GetParameter(recorder->answer(2), "value", 0), COtxString("server request unavailable: Gone"));
    // Unregistering takes the name itself away, so the text changes to the one for unknown
    // requests.
    dispatcher->unregisterMethod("Echo");
    send("Echo", 3);
    EXPECT_EQ(OTX::GetParameter(recorder->answer(3), "value", 0), COtxString("Unknown server request: Echo"));
}

TEST_F(Dispatcher, FourSlowRequestsRunTogetherTheFifthWaitsForAWorker) {
    auto slow = std::make_shared<Slow>();
    dispatcher->registerMethod("Slow", slow);
    for (long long id = 1; id <= 5; ++id) send("Slow", id);
    ASSERT_TRUE(slow->waitStarted(4));
    EXPECT_EQ(slow->startedIds().size(), 4u);  // all four workers busy, the fifth queued
    // One release frees one worker, and that worker takes the fifth request.
    slow->release();
    ASSERT_TRUE(slow->waitStarted(5));
    // Ids are noted in order of entry, so the last one belongs to the request that had to wait.
    EXPECT_EQ(slow->startedIds().back(), 5);
    // Four calls are still held now, three of the first four and the fifth. With the release above
    // that makes five releases for five calls; one fewer would leave a worker blocked.
    for (int i = 0; i < 4; ++i) slow->release();
    for (long long id = 1; id <= 5; ++id)
        EXPECT_EQ(OTX::GetParameter(recorder->answer(id), "value", 0), COtxString("done"));
}

}  // namespace

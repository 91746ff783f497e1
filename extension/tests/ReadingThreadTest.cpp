// The dispatcher reading a link on its workers: a request may be served by the thread that read
// it, yet a long one keeps neither the next requests nor the end of input waiting.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "extension/CommandInterfaceImpl.h"
#include "extension/MessageInterfaceImpl.h"
#include "extension/tests/WireCheck.h"
#include "outside/Valdex/Valdex.h"
#include "testsupport/TestEnv.h"
#include "util/CCommFd.h"

using namespace vormextension;
using vormtest::waitFor;

namespace {

class Responses : public CommandResponseInterface {
public:
    void sendMessage(const COtxValue& message) override {
        std::lock_guard lock(lock_);
        ids_.insert(OTX::GetParameter(message, "id", 0).Int());
    }
    bool answered(long long id) {
        std::lock_guard lock(lock_);
        return ids_.count(id) != 0;
    }

private:
    std::mutex lock_;
    std::set<long long> ids_;
};

// "Quick" answers at once; "Hold" waits until the test or a "Release" request releases its id.
class Requests : public CommandObjectInterface {
public:
    std::list<std::string> SupportedCommands() override { return {"Quick", "Hold", "Release"}; }
    COtxValue Command(const std::string& name, const COtxValue& id, const COtxValue& parameters) override {
        {
            std::lock_guard lock(lock_);
            started_.push_back(id.Int());
            threads_[id.Int()] = std::this_thread::get_id();
        }
        if (name == "Release") release(OTX::GetParameter(parameters, "id", 0).Int());
        if (name == "Hold") {
            std::unique_lock lock(lock_);
            released_.wait(lock, [&] { return releasedIds_.count(id.Int()) != 0; });
        }
        return COtxString(name);
    }
    void release(long long id) {
        {
            std::lock_guard lock(lock_);
            releasedIds_.insert(id);
        }
        released_.notify_all();
    }
    std::vector<long long> started() {
        std::lock_guard lock(lock_);
        return started_;
    }
    bool hasStarted(long long id) {
        const auto s = started();
        return std::find(s.begin(), s.end(), id) != s.end();
    }
    std::thread::id threadOf(long long id) {
        std::lock_guard lock(lock_);
        return threads_[id];
    }

private:
    std::mutex lock_;
    std::condition_variable released_;
    std::vector<long long> started_;
    std::map<long long, std::thread::id> threads_;
    std::set<long long> releasedIds_;
};

COtxValue request(const std::string& name, long long id, long long target = 0) {
    return vormtest::requestMessage(name, COtxInt(id, 10), vormtest::mapOf({{"id", COtxInt(target, 10)}}));
}

// A link on a pipe: the test writes request frames and closes its end for end of input.
class Link : public ::testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        input_ = fds[1];
        auto channel = std::make_shared<VormUtil::CCommFd>(fds[0], ::open("/dev/null", O_WRONLY | O_CLOEXEC));
        messages_ = std::make_shared<MessageInterfaceImpl>(channel);
        dispatcher = std::make_shared<CommandInterfaceImpl>(responses);
        dispatcher->registerObject("Requests", requests);
        receiver_ = std::thread([this] {
            std::shared_ptr<CommandInterface> link = dispatcher;
            messages_->receiveRequests(link);
            ended = true;
        });
    }
    void TearDown() override {
        closeInput();
        if (receiver_.joinable()) receiver_.join();
        for (long long id = 0; id < 100; ++id) requests->release(id);
        dispatcher->shutdown();
    }
    void send(const COtxValue& message) {
        const std::string text = message.ToJSON().String();
        static long long envelope = 0;
        const std::string bytes = vormtest::frame(vormtest::envelopeText(++envelope, 1, 1, text));
        ASSERT_EQ(::write(input_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void closeInput() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
    }
    bool call(const std::string& name, long long id, long long target = 0) {
        send(request(name, id, target));
        return waitFor([&] { return responses->answered(id); });
    }

    std::shared_ptr<Responses> responses = std::make_shared<Responses>();
    std::shared_ptr<Requests> requests = std::make_shared<Requests>();
    std::shared_ptr<CommandInterfaceImpl> dispatcher;
    std::atomic<bool> ended{false};

private:
    int input_ = -1;
    std::shared_ptr<MessageInterfaceImpl> messages_;
    std::thread receiver_;
};

TEST_F(Link, ALongRequestKeepsNeitherTheNextRequestsNorTheEndOfInputWaiting) {
    // Requests one at a time, as a page's calls: the pool settles into serving them where read.
    for (long long id = 1; id <= 5; ++id) ASSERT_TRUE(call("Quick", id));

    send(request("Hold", 10));
    ASSERT_TRUE(waitFor([&] { return requests->hasStarted(10); }));
    EXPECT_TRUE(call("Quick", 11));
    // The request that ends the long one is read and served while it runs.
    EXPECT_TRUE(call("Release", 12, 10));
    EXPECT_TRUE(waitFor([&] { return responses->answered(10); }));

    send(request("Hold", 20));
    ASSERT_TRUE(waitFor([&] { return requests->hasStarted(20); }));
    closeInput();
    EXPECT_TRUE(waitFor([&] { return ended.load(); }));
    EXPECT_FALSE(responses->answered(20));
    requests->release(20);
    EXPECT_TRUE(waitFor([&] { return responses->answered(20); }));
}

TEST_F(Link, FourAtOnceAndTheRestStartInOrderOfArrival) {
    for (long long id = 101; id <= 103; ++id) ASSERT_TRUE(call("Quick", id));
    for (long long id = 1; id <= 4; ++id) {
        send(request("Hold", id));
        ASSERT_TRUE(waitFor([&] { return requests->hasStarted(id); }));
    }
    send(request("Hold", 5));
    send(request("Quick", 6));
    ASSERT_TRUE(waitFor([&] { return dispatcher->queuedRequests() == 2; }));
    EXPECT_EQ(requests->started().size(), 7u);

    requests->release(1);
    ASSERT_TRUE(waitFor([&] { return requests->hasStarted(5); }));
    EXPECT_EQ(dispatcher->queuedRequests(), 1u);
    EXPECT_FALSE(requests->hasStarted(6));
    requests->release(2);
    EXPECT_TRUE(waitFor([&] { return responses->answered(6); }));
    const std::vector<long long> order{101, 102, 103, 1, 2, 3, 4, 5, 6};
    EXPECT_EQ(requests->started(), order);

    closeInput();
    EXPECT_TRUE(waitFor([&] { return ended.load(); }));
}

TEST_F(Link, ShutdownDoesNotWaitForTheEndOfInput) {
    ASSERT_TRUE(call("Quick", 1));
    send(request("Hold", 2));
    ASSERT_TRUE(waitFor([&] { return requests->hasStarted(2); }));
    std::thread releaser([&] { requests->release(2); });
    dispatcher->shutdown();  // waits for "Hold", not for the link
    releaser.join();
    EXPECT_TRUE(responses->answered(2));
    EXPECT_FALSE(ended.load());
    send(request("Quick", 3));  // dropped
    closeInput();
    EXPECT_TRUE(waitFor([&] { return ended.load(); }));
    EXPECT_FALSE(responses->answered(3));
}

// Requests handed over one at a time by the test; records the thread that read each.
class Script : public RequestSource {
public:
    bool nextRequest(COtxValue& request) override {
        std::unique_lock lock(lock_);
        changed_.wait(lock, [&] { return !pending_.empty() || closed_; });
        if (pending_.empty()) return false;
        request = pending_.front();
        pending_.pop_front();
        readers_[OTX::GetParameter(request, "id", 0).Int()] = std::this_thread::get_id();
        return true;
    }
    bool moreReady() const override {
        std::lock_guard lock(lock_);
        return !pending_.empty();
    }
    void add(const COtxValue& request) { add(std::vector<COtxValue>{request}); }
    // All at once: the reader finds the rest waiting as it takes the first.
    void add(const std::vector<COtxValue>& requests) {
        {
            std::lock_guard lock(lock_);
            pending_.insert(pending_.end(), requests.begin(), requests.end());
        }
        changed_.notify_all();
    }
    void close() {
        {
            std::lock_guard lock(lock_);
            closed_ = true;
        }
        changed_.notify_all();
    }
    std::thread::id readerOf(long long id) {
        std::lock_guard lock(lock_);
        return readers_[id];
    }

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::deque<COtxValue> pending_;
    std::map<long long, std::thread::id> readers_;
    bool closed_ = false;
};

// One link read from a Script on the dispatcher's workers, from the caller's thread on.
class ScriptedLink : public ::testing::Test {
protected:
    void SetUp() override {
        dispatcher->registerObject("Requests", requests);
        caller = std::thread([&] {
            dispatcher->serveRequests(script);
            ended = true;
        });
    }
    void TearDown() override {
        script.close();
        EXPECT_TRUE(waitFor([&] { return ended.load(); }));
        caller.join();
        dispatcher->shutdown();
    }

    std::shared_ptr<Responses> responses = std::make_shared<Responses>();
    std::shared_ptr<Requests> requests = std::make_shared<Requests>();
    std::shared_ptr<CommandInterfaceImpl> dispatcher = std::make_shared<CommandInterfaceImpl>(responses);
    Script script;
    std::atomic<bool> ended{false};
    std::thread caller;
};

TEST_F(ScriptedLink, ServesASingleRequestItReadOnTheWorkers) {
    int servedWhereRead = 0;
    for (long long id = 1; id <= 50; ++id) {
        script.add(request("Quick", id));
        ASSERT_TRUE(waitFor([&] { return responses->answered(id); }));
        EXPECT_NE(script.readerOf(id), caller.get_id());
        EXPECT_NE(requests->threadOf(id), caller.get_id());
        if (requests->threadOf(id) == script.readerOf(id)) ++servedWhereRead;
    }
    EXPECT_GT(servedWhereRead, 25);
}

TEST_F(ScriptedLink, ServesBufferedRequestsWhereRead) {
    // Requests in pairs, as a page that fires two calls at once: the first of each is read while
    // the second waits behind it, and is served all the same by the thread that read it.
    constexpr int Pairs = 20;
    int firstServedWhereRead = 0;
    for (long long first = 1; first < 2 * Pairs; first += 2) {
        script.add(std::vector<COtxValue>{request("Quick", first), request("Quick", first + 1)});
        ASSERT_TRUE(waitFor([&] { return responses->answered(first) && responses->answered(first + 1); }));
        if (requests->threadOf(first) == script.readerOf(first)) ++firstServedWhereRead;
    }
    EXPECT_GT(firstServedWhereRead, Pairs / 2);
}

// Tells its requests apart by their parameters' text; records the order in which RequestRead was
// told of them and whether each was told before it was served. "Wait" is served until the request
// named by its "until" parameter has been told, or a deadline passes.
class ReadNotes : public CommandObjectInterface {
public:
    std::list<std::string> SupportedCommands() override { return {"Note", "Wait"}; }
    void RequestRead(const std::string& name, const COtxValue& parameters) override {
        {
            std::lock_guard lock(lock_);
            told_.push_back(name + " " + parameters.ToJSON().String());
        }
        changed_.notify_all();
    }
    COtxValue Command(const std::string& name, const COtxValue&, const COtxValue& parameters) override {
        std::unique_lock lock(lock_);
        if (std::find(told_.begin(), told_.end(), name + " " + parameters.ToJSON().String()) == told_.end())
            ++servedUntold_;
        if (name == "Wait") {
            const std::string until = OTX::GetParameter(parameters, "until", OTX::StringType).String();
            waitSawUntil_ = changed_.wait_for(lock, std::chrono::seconds(20), [&] {
                return std::find(told_.begin(), told_.end(), until) != told_.end();
            });
        }
        return COtxString(name);
    }
    std::vector<std::string> told() {
        std::lock_guard lock(lock_);
        return told_;
    }
    int servedUntold() {
        std::lock_guard lock(lock_);
        return servedUntold_;
    }
    bool waitSawUntil() {
        std::lock_guard lock(lock_);
        return waitSawUntil_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> told_;
    int servedUntold_ = 0;
    bool waitSawUntil_ = false;
};

// Each request is told to its object as it is read, in read order and before it is served, also
// while an earlier one is still being served; a request pushed is told as well.
TEST_F(ScriptedLink, ObjectsAreToldOfTheirRequestsAsTheyAreRead) {
    auto notes = std::make_shared<ReadNotes>();
    dispatcher->registerObject("Notes", notes);
    const auto numbered = [](long long n) { return vormtest::mapOf({{"n", COtxInt(n, 10)}}); };
    script.add(std::vector<COtxValue>{
        vormtest::requestMessage("Wait", COtxInt(1, 10), vormtest::mapOf({{"until", COtxString("Note {\"n\":3}")}})),
        vormtest::requestMessage("Note", COtxInt(2, 10), numbered(2)), request("Quick", 5),
        vormtest::requestMessage("Note", COtxInt(3, 10), numbered(3)),
        vormtest::requestMessage("Unknown", COtxInt(6, 10)), vormtest::requestMessage("Note", COtxInt(7, 10))});
    ASSERT_TRUE(waitFor([&] {
        for (long long id : {1, 2, 3, 5, 6, 7})
            if (!responses->answered(id)) return false;
        return true;
    }));
    dispatcher->pushRequest(vormtest::requestMessage("Note", COtxInt(4, 10), numbered(4)));
    ASSERT_TRUE(waitFor([&] { return responses->answered(4); }));

    EXPECT_TRUE(notes->waitSawUntil());  // told of a later request while it was served
    EXPECT_EQ(notes->servedUntold(), 0);
    EXPECT_EQ(notes->told(), (std::vector<std::string>{"Wait {\"until\":\"Note {\\\"n\\\":3}\"}", "Note {\"n\":2}",
                                                       "Note {\"n\":3}", "Note {}", "Note {\"n\":4}"}));
}

// Counts what the dispatcher told of its requests.
class Tally : public CommandObjectInterface {
public:
    std::list<std::string> SupportedCommands() override { return {"Tally"}; }
    void RequestRead(const std::string&, const COtxValue&) override { ++read; }
    COtxValue Command(const std::string&, const COtxValue&, const COtxValue&) override {
        ++served;
        return COtxString("counted");
    }
    void RequestDropped(const std::string&, const COtxValue&) override { ++dropped; }

    std::atomic<int> read{0};
    std::atomic<int> served{0};
    std::atomic<int> dropped{0};
};

// The link is read to its end after the workers have stopped: a request read then is dropped
// unanswered, and what its reading began ends.
TEST_F(ScriptedLink, ARequestReadAfterTheWorkersStoppedEndsItsReadNotice) {
    auto tally = std::make_shared<Tally>();
    dispatcher->registerObject("Tally", tally);
    script.add(vormtest::requestMessage("Tally", COtxInt(1, 10)));
    ASSERT_TRUE(waitFor([&] { return responses->answered(1); }));
    dispatcher->shutdown();
    script.add(vormtest::requestMessage("Tally", COtxInt(2, 10)));
    EXPECT_TRUE(waitFor([&] { return tally->dropped == 1; }));
    EXPECT_EQ(tally->read, 2);
    EXPECT_EQ(tally->served, 1);
    EXPECT_FALSE(responses->answered(2));
}

TEST(ReadingThread, TwoLinksOnOneDispatcherAreBothServed) {
    auto responses = std::make_shared<Responses>();
    auto dispatcher = std::make_shared<CommandInterfaceImpl>(responses);
    dispatcher->registerObject("Requests", std::make_shared<Requests>());
    Script first;
    Script second;
    std::atomic<int> ended{0};
    std::thread a([&] {
        dispatcher->serveRequests(first);
        ++ended;
    });
    first.add(request("Quick", 1));
    ASSERT_TRUE(waitFor([&] { return responses->answered(1); }));
    std::thread b([&] {
        dispatcher->serveRequests(second);
        ++ended;
    });
    second.add(request("Quick", 2));
    first.add(request("Quick", 3));
    EXPECT_TRUE(waitFor([&] { return responses->answered(2) && responses->answered(3); }));
    first.close();
    EXPECT_TRUE(waitFor([&] { return ended == 1; }));
    second.add(request("Quick", 4));
    EXPECT_TRUE(waitFor([&] { return responses->answered(4); }));
    second.close();
    EXPECT_TRUE(waitFor([&] { return ended == 2; }));
    a.join();
    b.join();
    dispatcher->shutdown();
}

}  // namespace

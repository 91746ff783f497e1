#include "util/Timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "testsupport/TestEnv.h"
#include "util/TimerSet.h"

using VormUtil::Timer;
using VormUtil::TimerSet;

namespace {

constexpr int64_t kMs = 1000;
constexpr int64_t kHour = int64_t(3600) * 1000000;

class FunctionHandler : public VormUtil::TimerHandler {
public:
    explicit FunctionHandler(std::function<bool(Timer&)> fn) : fn_(std::move(fn)) {}
    bool onTimer(Timer& timer) override { return fn_(timer); }

private:
    std::function<bool(Timer&)> fn_;
};

// Records which timers fired, in order, and on which thread.
class Recorder : public VormUtil::TimerHandler {
public:
    bool onTimer(Timer& timer) override {
        std::lock_guard<std::mutex> guard(mutex_);
        ids_.push_back(timer.id());
        threads_.push_back(std::this_thread::get_id());
        return restart_ && timer.fireCount() < 3;
    }
    std::vector<int> ids() {
        std::lock_guard<std::mutex> guard(mutex_);
        return ids_;
    }
    std::vector<std::thread::id> threads() {
        std::lock_guard<std::mutex> guard(mutex_);
        return threads_;
    }
    size_t count() { return ids().size(); }
    bool restart_ = false;

private:
    std::mutex mutex_;
    std::vector<int> ids_;
    std::vector<std::thread::id> threads_;
};

TEST(TimerTest, FiresPeriodicallyOnTheSetsOwnThread) {
    auto setA = std::make_shared<TimerSet>();
    auto setB = std::make_shared<TimerSet>();
    Recorder a, b;
    a.restart_ = b.restart_ = true;
    Timer ta(&a, 7, 10 * kMs, setA), tb(&b, 8, 10 * kMs, setB);
    EXPECT_EQ(ta.id(), 7);
    EXPECT_EQ(ta.fireCount(), 0);
    ASSERT_TRUE(ta.start());
    ASSERT_TRUE(tb.start());
    ASSERT_TRUE(vormtest::waitFor([&] { return a.count() == 3 && b.count() == 3; }));
    EXPECT_EQ(ta.fireCount(), 3);
    EXPECT_FALSE(ta.stop()) << "the handler's false left it stopped";

    const auto threadsA = a.threads(), threadsB = b.threads();
    for (const auto& t : threadsA) EXPECT_EQ(t, threadsA.front());
    for (const auto& t : threadsB) EXPECT_EQ(t, threadsB.front());
    EXPECT_NE(threadsA.front(), std::this_thread::get_id());
    EXPECT_NE(threadsA.front(), threadsB.front()) << "one thread per set";
}

TEST(TimerTest, RestartSubtractsTheLateness) {
    auto set = std::make_shared<TimerSet>();
    const int64_t period = 50 * kMs;
    std::atomic<int> calls{0};
    int64_t lateness1 = 0, expiry1 = 0, end1 = 0, start2 = 0, expiry2 = 0;
    FunctionHandler handler([&](Timer& t) {
        if (calls == 0) {
            lateness1 = t.lateness();
            expiry1 = t.expiry();
            end1 = VormUtil::steadyMicros();
            ++calls;
            return true;
        }
        start2 = VormUtil::steadyMicros();
        expiry2 = t.expiry();
        ++calls;
        return false;
    });
    // A handler that holds the set's thread makes the first timer fire late.
    FunctionHandler blocker([](Timer&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return false;
    });
    Timer timer(&handler, 1, period, set), block(&blocker, 2, 10 * kMs, set);
    ASSERT_TRUE(timer.start());
    ASSERT_TRUE(block.start());
    ASSERT_TRUE(vormtest::waitFor([&] { return calls == 2; }));

    EXPECT_GE(lateness1, 0);
    EXPECT_GE(expiry2 - expiry1, period);
    // The restart ran between the two handler calls, at expiry2 + lateness1 - period.
    const int64_t restartedAt = expiry2 + lateness1 - period;
    EXPECT_LE(end1, restartedAt);
    EXPECT_LE(restartedAt, start2);
}

TEST(TimerTest, StartReschedulesARunningTimer) {
    auto set = std::make_shared<TimerSet>();
    Recorder r;
    Timer t(&r, 1, kHour, set);
    EXPECT_FALSE(t.stop());
    EXPECT_TRUE(t.start());
    EXPECT_TRUE(t.start());
    EXPECT_TRUE(t.stop());
    EXPECT_FALSE(t.stop()) << "was in the set once only";
}

TEST(TimerTest, PeriodZeroStops) {
    auto set = std::make_shared<TimerSet>();
    Recorder r;
    Timer t(&r, 1, 0, set);
    EXPECT_FALSE(t.start());
    EXPECT_FALSE(t.stop());
}

TEST(TimerTest, FiresInExpiryOrder) {
    auto set = std::make_shared<TimerSet>();
    Recorder r;
    Timer t1(&r, 1, 300 * kMs, set), t2(&r, 2, 100 * kMs, set), t3(&r, 3, 200 * kMs, set);
    ASSERT_TRUE(t1.start());
    ASSERT_TRUE(t2.start());
    ASSERT_TRUE(t3.start());
    ASSERT_TRUE(vormtest::waitFor([&] { return r.count() == 3; }));
    EXPECT_EQ(r.ids(), (std::vector<int>{2, 3, 1}));
}

TEST(TimerTest, EarlierTimerWakesTheSleepingThread) {
    auto set = std::make_shared<TimerSet>();
    Recorder r;
    Timer late(&r, 1, kHour, set), early(&r, 2, 10 * kMs, set);
    ASSERT_TRUE(late.start());
    ASSERT_TRUE(early.start());
    ASSERT_TRUE(vormtest::waitFor([&] { return r.count() == 1; }));
    EXPECT_EQ(r.ids(), std::vector<int>{2});
    EXPECT_TRUE(late.stop());
}

TEST(TimerTest, StoppedOrDestroyedTimersDoNotFire) {
    auto set = std::make_shared<TimerSet>();
    Recorder r;
    Timer stopped(&r, 1, 20 * kMs, set), witness(&r, 3, 150 * kMs, set);
    auto destroyed = std::make_unique<Timer>(&r, 2, 20 * kMs, set);
    ASSERT_TRUE(stopped.start());
    ASSERT_TRUE(destroyed->start());
    ASSERT_TRUE(witness.start());
    EXPECT_TRUE(stopped.stop());
    destroyed.reset();
    // Timers fire in expiry order on one thread: had either stayed, it would come first.
    ASSERT_TRUE(vormtest::waitFor([&] { return r.count() == 1; }));
    EXPECT_EQ(r.ids(), std::vector<int>{3});
}

TEST(TimerTest, HandlerMayStartOtherTimersOfItsSet) {
    auto set = std::make_shared<TimerSet>();
    Recorder r;
    Timer second(&r, 2, 10 * kMs, set);
    FunctionHandler first([&](Timer&) {
        EXPECT_TRUE(second.start());
        return false;
    });
    Timer t(&first, 1, 10 * kMs, set);
    ASSERT_TRUE(t.start());
    ASSERT_TRUE(vormtest::waitFor([&] { return r.count() == 1; }));
}

TEST(TimerTest, TimersOfAReleasedSetReturnFalse) {
    auto set = std::make_shared<TimerSet>();
    Recorder r;
    Timer t(&r, 1, kHour, set);
    ASSERT_TRUE(t.start());
    set.reset();
    EXPECT_FALSE(t.start());
    EXPECT_FALSE(t.stop());
}

// A handler that drops the set's last reference: the set stays for the handler and the restart
// it asks for, then ends on its own thread; from then on the set touches the timer no more, so
// the timer may go at once.
TEST(TimerTest, LastReferenceReleasedOnTheSetsThread) {
    auto holder = std::make_shared<std::shared_ptr<TimerSet>>(std::make_shared<TimerSet>());
    const std::weak_ptr<TimerSet> watch = *holder;
    std::atomic<bool> released{false};
    std::atomic<bool> setLivedThroughHandler{false};
    FunctionHandler handler([&](Timer&) {
        holder->reset();
        setLivedThroughHandler = !watch.expired();
        released = true;
        return true;
    });
    auto t = std::make_unique<Timer>(&handler, 1, 10 * kMs, *holder);
    ASSERT_TRUE(t->start());
    ASSERT_TRUE(vormtest::waitFor([&] { return watch.expired(); }));
    EXPECT_TRUE(released);
    EXPECT_TRUE(setLivedThroughHandler);
    EXPECT_FALSE(t->start());
    t.reset();
}

// The last reference of a busy set goes on one thread while another, seeing the set gone, frees
// its timers at once: the set's thread, firing them all the while, must not touch a freed timer.
// A race, so many rounds; the sanitizer build reports a read of a freed timer.
TEST(TimerTest, SetReleasedWhileFiringLeavesItsTimersAlone) {
    for (int round = 0; round < 2000; ++round) {
        auto set = std::make_shared<TimerSet>();
        const std::weak_ptr<TimerSet> watch = set;
        std::vector<std::unique_ptr<Timer>> timers;
        // The first firing starts the others on the set's thread: a set that fires without pause
        // never lets another thread take its lock.
        FunctionHandler again([&](Timer& timer) {
            if (timer.id() == 0 && timer.fireCount() == 1)
                for (std::size_t i = 1; i < timers.size(); ++i) timers[i]->start();
            return true;
        });
        for (int id = 0; id < 4; ++id) timers.push_back(std::make_unique<Timer>(&again, id, 1, set));
        ASSERT_TRUE(timers.front()->start());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (timers.back()->fireCount() < 3) {  // busy at once: no polling pause in each round
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
            std::this_thread::yield();
        }
        std::thread freer([&] {
            while (!watch.expired()) {
            }
            timers.clear();
        });
        set.reset();
        freer.join();
    }
}

TEST(TimerTest, DefaultSetServesTimers) {
    auto& set = TimerSet::getDefault();
    ASSERT_TRUE(set);
    EXPECT_EQ(&TimerSet::getDefault(), &set);
    Recorder r;
    Timer t(&r, 5, 10 * kMs, set);
    ASSERT_TRUE(t.start());
    ASSERT_TRUE(vormtest::waitFor([&] { return r.count() == 1; }));

    const auto kept = set;
    set.reset();
    try {
        TimerSet::getDefault();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Default timer set not availble");
    }
    set = kept;
}

}  // namespace

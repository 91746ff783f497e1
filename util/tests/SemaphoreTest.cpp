/*
 * Checks a counting semaphore that has a maximum, first on one thread and then with waiters
 * blocked on others. A wait that returns true has taken one count, so the tests measure the count
 * by waiting with time 0 until that fails. Waiter runs one wait on its own thread and publishes
 * the outcome through atomics, which the test thread polls after it posts.
 */
#include "util/Semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include "testsupport/TestEnv.h"

using VormUtil::Semaphore;

namespace {

TEST(SemaphoreTest, PostStopsAtTheMaximum) {
    Semaphore s(0, 1);
    // The count goes from 0 to the maximum 1, not to 5, so the second wait finds nothing.
    s.post(5);
    EXPECT_TRUE(s.wait(0));
    EXPECT_FALSE(s.wait(0));

    Semaphore three(1, 3);
    // Posts of zero or less leave the count at 1; the post of 10 then fills it to 3, which three
    // waits use up.
    three.post(0);
    three.post(-4);
    three.post(10);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(three.wait(0));
    EXPECT_FALSE(three.wait(0));
}

TEST(SemaphoreTest, WaitWithoutTimeNeverBlocks) {
    Semaphore s(0, 1);
    EXPECT_FALSE(s.wait(0));
    EXPECT_FALSE(s.wait(-1));
    EXPECT_FALSE(s.wait(std::numeric_limits<int64_t>::min()));
}

TEST(SemaphoreTest, TimedWaitRunsOut) {
    Semaphore s(0, 1);
    EXPECT_FALSE(s.wait(20000));
}

// Waits on another thread; done is set once the wait returned.
struct Waiter {
    Waiter(Semaphore& s, int64_t timeout)
        : thread([this, &s, timeout] {
              // The result is stored before done, so a test that sees done set reads the final
              // result.
              result = s.wait(timeout);
              done = true;
          }) {}
    // The join lasts until the wait returns, so a waiter with a huge time-out needs a post before
    // it is destroyed.
    ~Waiter() { thread.join(); }
    std::atomic<bool> done{false};
    std::atomic<bool> result{false};
    // Declared last so that both flags are initialised before the thread starts writing to them.
    std::thread thread;
};

TEST(SemaphoreTest, PostWakesAWaiter) {
    // Adding the largest value to a current clock time would overflow, hence it is tried beside an
    // ordinary long one.
    for (const int64_t timeout : {int64_t(60) * 1000000, std::numeric_limits<int64_t>::max()}) {
        Semaphore s(0, 1);
        Waiter w(s, timeout);
        // A very long time-out waits instead of timing out at once.
        EXPECT_FALSE(vormtest::waitFor([&] { return w.done.load(); }, std::chrono::milliseconds(200)));
        s.post(1);
        ASSERT_TRUE(vormtest::waitFor([&] { return w.done.load(); }));
        EXPECT_TRUE(w.result);
    }
}

TEST(SemaphoreTest, EachCountWakesOneWaiter) {
    Semaphore s(0, 10);
    std::vector<std::unique_ptr<Waiter>> waiters;
    for (int i = 0; i < 4; ++i) waiters.push_back(std::make_unique<Waiter>(s, std::numeric_limits<int64_t>::max()));
    const auto finished = [&] {
        int n = 0;
        for (auto& w : waiters) n += w->done ? 1 : 0;
        return n;
    };
    // Three counts for four waiters leave one blocked until the next post.
    s.post(3);
    ASSERT_TRUE(vormtest::waitFor([&] { return finished() == 3; }));
    s.post(1);
    ASSERT_TRUE(vormtest::waitFor([&] { return finished() == 4; }));
    for (auto& w : waiters) EXPECT_TRUE(w->result);
    EXPECT_FALSE(s.wait(0));
}

}  // namespace

/*
 * Checks the queue's order, capacity, waiting and closing, first on one thread and then with a
 * second thread that pushes or closes during a wait.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "VormRemoteRuntime/ResponseQueue.h"

namespace {

using RemoteRuntime::ResponseQueue;

TEST(ResponseQueue, GivesValuesInOrderAndDropsWhatAFullQueueCannotTake) {
    std::vector<std::string> seen;
    // Room for two values and a wait of 5000 ms. The callback gets accepted values, even "b",
    // which is never popped, and null on closing; the refused "c" and "d" never reach it.
    ResponseQueue queue(2, 5000, [&](const COtxValue* v) { seen.push_back(v ? v->String() : std::string("closed")); });
    EXPECT_TRUE(queue.push(COtxString("a")));
    EXPECT_TRUE(queue.push(COtxString("b")));
    EXPECT_FALSE(queue.push(COtxString("c")));
    EXPECT_TRUE(queue.overflowed());
    COtxValue v;
    ASSERT_TRUE(queue.pop(v));
    EXPECT_EQ(v, COtxString("a"));
    // Taking a value clears the overflow mark.
    EXPECT_FALSE(queue.overflowed());
    queue.close();
    EXPECT_FALSE(queue.pop(v));  // closed, though a value is left
    EXPECT_FALSE(queue.push(COtxString("d")));
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "closed"}));
}

TEST(ResponseQueue, WaitsForAValueFromAnotherThreadAndTimesOutWithoutOne) {
    ResponseQueue queue(0, 100);
    COtxValue v;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(queue.pop(v));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));

    // A capacity of 0 still accepts a value.
    ResponseQueue patient(0, 60000);
    std::thread producer([&] { patient.push(COtxString("late")); });
    EXPECT_TRUE(patient.pop(v));
    EXPECT_EQ(v, COtxString("late"));
    producer.join();

    // Closing must end the wait long before its 60 seconds.
    std::thread closer([&] { patient.close(); });
    EXPECT_FALSE(patient.pop(v));
    closer.join();
}

}  // namespace

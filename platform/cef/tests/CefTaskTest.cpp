#include "platform/cef/CefTask.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(CefTask, PostedTasksRunOnTheMainThreadInPostingOrder) {
    CefSetMainThread(TID_UI);
    EXPECT_TRUE(CefCurrentlyOn(TID_UI));
    EXPECT_FALSE(CefCurrentlyOn(TID_RENDERER));
    EXPECT_FALSE(CefPostTask(TID_RENDERER, [] {}));  // this process has no render thread

    std::vector<int> order;
    bool offMain = true;
    std::thread other([&] {
        offMain = !CefCurrentlyOn(TID_UI);
        for (int i = 0; i < 100; ++i) CefPostTask(TID_UI, [&order, i] { order.push_back(i); });
    });
    other.join();
    EXPECT_TRUE(offMain);
    CefPostTask(TID_UI, [&] {
        // A task posted by a task runs after it, in the same drain.
        CefPostTask(TID_UI, [&order] { order.push_back(1000); });
        order.push_back(100);
    });
    EXPECT_TRUE(order.empty());
    CefRunPendingTasks();
    ASSERT_EQ(order.size(), 102u);
    for (int i = 0; i <= 100; ++i) EXPECT_EQ(order[i], i);
    EXPECT_EQ(order.back(), 1000);
}

}  // namespace

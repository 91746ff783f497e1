#include "platform/namedmutex/TimedNamedMutex.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;
using vorm::platform::TimedNamedMutex;

namespace {

class TimedNamedMutexTest : public ::testing::Test {
protected:
    void SetUp() override {
        name_ = "vormMutexTest" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        mutex_ = TimedNamedMutex::open(name_);
        ASSERT_NE(mutex_, nullptr);
    }
    void TearDown() override {
        if (mutex_) ::shm_unlink(mutex_->objectName().c_str());
    }
    // Forks a child that holds the mutex (opened anew by name) until killed; returns its pid once
    // it holds it.
    pid_t childHolding() {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            auto mine = TimedNamedMutex::open(name_);
            if (!mine || !mine->acquire(5000ms)) ::_exit(1);
            char c = 1;
            if (::write(ready[1], &c, 1) != 1) ::_exit(1);
            for (;;) ::pause();
        }
        char c = 0;
        EXPECT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);
        ::close(ready[1]);
        return pid;
    }
    static void kill(pid_t pid) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    std::string name_;
    std::unique_ptr<TimedNamedMutex> mutex_;
};

TEST_F(TimedNamedMutexTest, ObjectIsPerUserAndNamesAreChecked) {
    EXPECT_EQ(mutex_->objectName(), "/" + name_ + "." + std::to_string(::getuid()));
    EXPECT_EQ(TimedNamedMutex::open(""), nullptr);
    EXPECT_EQ(TimedNamedMutex::open("a/b"), nullptr);
}

TEST_F(TimedNamedMutexTest, SecondOpenerOfTheNameWaitsForTheHolder) {
    auto other = TimedNamedMutex::open(name_);
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(mutex_->acquire(100ms));
    bool got = true;
    std::thread waiter([&] { got = other->acquire(50ms); });
    waiter.join();
    EXPECT_FALSE(got);
    mutex_->release();
    EXPECT_TRUE(other->acquire(100ms));
    other->release();
}

TEST_F(TimedNamedMutexTest, HeldByAnotherProcessTimesOut) {
    const pid_t child = childHolding();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(mutex_->acquire(300ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    kill(child);
}

TEST_F(TimedNamedMutexTest, OwnerKilledWhileHoldingIsTakenOver) {
    kill(childHolding());
    ASSERT_TRUE(mutex_->acquire(2000ms));
    mutex_->release();
    ASSERT_TRUE(mutex_->acquire(100ms));
    mutex_->release();
}

}  // namespace

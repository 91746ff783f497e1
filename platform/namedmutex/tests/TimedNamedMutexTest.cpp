/*
 * Exercises TimedNamedMutex between two handles, threads and processes: waiting, timing out,
 * taking over from a killed owner and repairing a half-made object. The fixture opens one mutex
 * per test and unlinks its shared memory object afterwards. Children from forkHoldingMutex play
 * the other process and hold until killed, so a test that makes one must also end it.
 */
#include "platform/namedmutex/TimedNamedMutex.h"
#include "platform/namedmutex/tests/MutexHolder.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using vorm::platform::TimedNamedMutex;

namespace {

class TimedNamedMutexTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The pid and the test name keep runs going on at the same time from sharing an object.
        name_ = "vormMutexTest" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        mutex_ = TimedNamedMutex::open(name_);
        ASSERT_NE(mutex_, nullptr);
    }
    void TearDown() override {
        if (mutex_) ::shm_unlink(mutex_->objectName().c_str());
    }
    pid_t childHolding() {
        const pid_t pid = vormtest::forkHoldingMutex(name_);
        EXPECT_GT(pid, 0);
        return pid;
    }
    static void kill(pid_t pid) { vormtest::killChild(pid); }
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
    // Starts as true, so the later EXPECT_FALSE proves that the thread stored a failed acquire;
    // the join makes reading it here free of a race.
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
    // childHolding returns once the child holds the mutex, and kill reaps it, so the owner is
    // surely dead here. The second acquire below shows that the mutex still works after the
    // takeover.
    ASSERT_TRUE(mutex_->acquire(2000ms));
    mutex_->release();
    ASSERT_TRUE(mutex_->acquire(100ms));
    mutex_->release();
}

TEST_F(TimedNamedMutexTest, AnObjectLeftHalfMadeIsMadeAgain) {
    // A maker killed before sizing the object, and one killed before marking it ready.
    for (const off_t size : {off_t{0}, off_t{4096}}) {
        const std::string name = name_ + "_half" + std::to_string(size);
        const std::string object = "/" + name + "." + std::to_string(::getuid());
        // O_EXCL makes the test fail on an object that already exists, so open meets exactly the
        // state built here: 0 bytes, or 4096 zero bytes with nothing marked ready.
        const int fd = ::shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
        auto mutex = TimedNamedMutex::open(name);
        ASSERT_NE(mutex, nullptr) << size;
        EXPECT_TRUE(mutex->acquire(100ms));
        auto again = TimedNamedMutex::open(name);
        ASSERT_NE(again, nullptr);
        bool taken = true;
        std::thread([&] { taken = again->acquire(10ms); }).join();
        EXPECT_FALSE(taken);  // made once: both open the same mutex
        mutex->release();
        EXPECT_TRUE(again->acquire(100ms));
        again->release();
        ::shm_unlink(object.c_str());
    }
}

}  // namespace

// The connection module under faults: a VCI unplugged while it is detached, a VCI that another
// opener holds, a peer that floods, a half-made "devListMutex".
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <future>
#include <random>
#include <sys/mman.h>

#include "Halvo/tests/CnxFixture.h"

using namespace halvotest;
using namespace std::chrono;

namespace {

// Runs body on a thread of its own and waits for it at most limit; a body still running then
// fails the test and ends the process (a hung library cannot be torn down).
void runBounded(seconds limit, const std::function<void()>& body) {
    auto done = std::async(std::launch::async, body);
    if (done.wait_for(limit) == std::future_status::ready) return done.get();
    ADD_FAILURE() << "still running after " << limit.count() << " s";
    std::fflush(nullptr);
    std::_Exit(1);
}

// Lets a little time pass without sleeping, so two threads meet at varying points.
void spin(microseconds span) {
    const auto until = steady_clock::now() + span;
    while (steady_clock::now() < until) {
    }
}

TEST_F(CnxFixture, DetachWhileTheVciIsUnpluggedFinishesEveryRound) {
    auto& vci = addVci();
    ASSERT_EQ(init(), 0u);
    constexpr int Rounds = 150;
    int finished = 0;
    std::mt19937 random(42);
    runBounded(seconds(120), [&] {
        for (int round = 0; round < Rounds; ++round) {
            if (round > 0) {
                Events::of(0).clear();
                ASSERT_TRUE(vci.plug());
                ASSERT_TRUE(Events::of(0).waitForAny(1, {CNX_EVENT_ARRIVED, CNX_EVENT_SEEN_AGAIN})) << round;
            }
            Events::of(0).clear();
            CnxDeviceDesc* handle = attach(slotDevice(1));
            ASSERT_NE(handle, nullptr) << round;
            ASSERT_TRUE(vci.waitConnected(true, 5000)) << round;
            std::thread unplugger([&] { vci.unplug(); });
            spin(microseconds(random() % 3000));
            const uint32_t code = cnx.CNX_DetachDevice(handle);
            EXPECT_TRUE(code == 0 || code == 10) << code;
            unplugger.join();
            ASSERT_TRUE(Events::of(0).waitFor(1, CNX_EVENT_GONE)) << round;
            ++finished;
        }
        EXPECT_EQ(cnx.CNX_End(), 0u);
    });
    EXPECT_EQ(finished, Rounds);
}

}  // namespace

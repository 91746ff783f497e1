// The connection module under faults: a VCI unplugged while it is detached, a VCI that another
// opener holds, a VCI that hangs up or never answers, a reserved VCI whose plug bounces, a peer that
// floods, a half-made "devListMutex".
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <sys/mman.h>
#include <vector>

#include "Halvo/tests/CnxFixture.h"
#include "platform/usb/Usb.h"
#include "testsupport/TestEnv.h"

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

TEST_F(CnxFixture, EveryAttachOfADetachAttachCycleIsServed) {
    addVci();
    ASSERT_EQ(init(), 0u);
    constexpr int Rounds = 300;
    int served = 0;
    runBounded(seconds(120), [&] {
        for (int round = 0; round < Rounds; ++round) {
            CnxDeviceDesc* handle = attach(slotDevice(1));
            ASSERT_NE(handle, nullptr) << round;
            if (echoes(cnx, handle, static_cast<uint8_t>(round))) ++served;
            ASSERT_EQ(cnx.CNX_DetachDevice(handle), 0u) << round;
        }
    });
    EXPECT_EQ(served, Rounds);
}

TEST_F(CnxFixture, AVciHeldByAnotherProcessIsNotAttached) {
    // A second copy of the library keeps state of its own, as another process would.
    const auto copy = std::filesystem::path(folder_) / "other" / "libHalvo.so";
    std::filesystem::create_directories(copy.parent_path());
    std::filesystem::copy_file(HALVO_LIBRARY, copy);
    Cnx other(copy.c_str());
    addVci();
    ASSERT_EQ(init(), 0u);
    CnxDeviceDesc* handle = attach(slotDevice(1));
    ASSERT_NE(handle, nullptr);

    auto params = clientParams(secondClient);
    ASSERT_EQ(other.CNX_Init(&params), 0u);
    CnxLinkParams link{};
    CnxDeviceDesc* otherHandle = nullptr;
    const CnxDeviceDesc device = slotDevice(1);
    EXPECT_EQ(other.CNX_AttachDevice(&device, 1, &link, &otherHandle), 10u);
    EXPECT_TRUE(echoes(cnx, handle, 0x5A));

    // Once the holder lets go, the other one attaches and is served.
    ASSERT_EQ(cnx.CNX_DetachDevice(handle), 0u);
    ASSERT_EQ(other.CNX_AttachDevice(&device, 1, &link, &otherHandle), 0u);
    EXPECT_TRUE(echoes(other, otherHandle, 0xA5));
    EXPECT_EQ(other.CNX_DetachDevice(otherHandle), 0u);
    EXPECT_EQ(other.CNX_End(), 0u);
}

// A handle whose VCI is disconnected says so, and its transfers give 6.
void expectDisconnected(Cnx& cnx, CnxDeviceDesc* handle) {
    uint32_t state = 0, sent = 0, received = 0;
    EXPECT_EQ(cnx.CNX_GetLinkState(handle, 1, &state), 0u);
    EXPECT_EQ(state, 2u);
    uint8_t byte = 1;
    EXPECT_EQ(cnx.CNX_SendData(handle, &byte, 1, &sent), 6u);
    EXPECT_EQ(cnx.CNX_ReceiveData(handle, &byte, 1, &received, 100), 6u);
}

// A handle whose VCI hung up: its clients heard of it, and it no longer counts as connected.
void expectGone(Cnx& cnx, CnxDeviceDesc* handle) {
    ASSERT_TRUE(Events::of(0).waitFor(handle->id[5], 2, 5000));
    expectDisconnected(cnx, handle);
    EXPECT_EQ(cnx.CNX_DetachDevice(handle), 0u);
}

TEST_F(CnxFixture, AVciThatHangsUpWhileAttachedIsReportedGone) {
    auto& vci = addVci();
    ASSERT_EQ(init(), 0u);
    CnxDeviceDesc* handle = attach(slotDevice(1));
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(echoes(cnx, handle, 0x3C));
    ASSERT_TRUE(vci.hangUp());
    expectGone(cnx, handle);
    EXPECT_TRUE(vci.plugged());
}

// The events one client heard for a slot, in order.
std::vector<uint32_t> eventsOf(int client, uint8_t slot) {
    std::vector<uint32_t> kinds;
    for (const auto& e : Events::of(client).snapshot())
        if (e.slot == slot) kinds.push_back(e.event);
    return kinds;
}

TEST_F(CnxFixture, AVciThatHungUpButStaysPluggedArrivesAgainOnceDetached) {
    auto& vci = addVci();
    ASSERT_EQ(init(), 0u);
    ASSERT_EQ(init(secondClient), 0u);
    CnxDeviceDesc* handle = attach(slotDevice(1));
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(echoes(cnx, handle, 0x3C));
    Events::of(0).clear();
    Events::of(1).clear();
    ASSERT_TRUE(vci.hangUp());
    expectGone(cnx, handle);

    // Both clients hear it leave and arrive anew, and it is listed again, free to attach.
    for (int client : {0, 1}) {
        ASSERT_TRUE(Events::of(client).waitFor(1, CNX_EVENT_ARRIVED)) << client;
        EXPECT_EQ(eventsOf(client, 1), (std::vector<uint32_t>{CNX_EVENT_GONE, CNX_EVENT_ARRIVED})) << client;
    }
    const auto listed = enumerateUntil(1);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id[5], 1);
    EXPECT_EQ(listed[0].reserved, 0);
    EXPECT_EQ(listed[0].connected, 1);

    // The attach opens a fresh stream.
    handle = attach(slotDevice(1));
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(echoes(cnx, handle, 0xC3));
    EXPECT_EQ(cnx.CNX_DetachDevice(handle), 0u);
    EXPECT_EQ(eventsOf(0, 1).size(), 2u);
}

TEST_F(CnxFixture, AVciDetachedJustAfterItHungUpIsServedAgain) {
    auto& vci = addVci();
    ASSERT_EQ(init(), 0u);
    const CnxDeviceDesc device = slotDevice(1);
    // Attached and echoing once it is back (it may be away for a moment after its hang-up), or null.
    const auto attachServed = [&](uint8_t byte) -> CnxDeviceDesc* {
        CnxDeviceDesc* served = nullptr;
        vormtest::waitFor([&] {
            CnxLinkParams params{};
            CnxDeviceDesc* handle = nullptr;
            if (cnx.CNX_AttachDevice(&device, 1, &params, &handle) != 0) return false;
            if (echoes(cnx, handle, byte))
                served = handle;
            else
                cnx.CNX_DetachDevice(handle);
            return served != nullptr;
        });
        return served;
    };
    // The detach meets the hang-up's removal before, while or after it is processed.
    runBounded(seconds(120), [&] {
        for (int round = 0; round < 20; ++round) {
            CnxDeviceDesc* handle = attachServed(static_cast<uint8_t>(round));
            ASSERT_NE(handle, nullptr) << round;
            ASSERT_TRUE(vci.hangUp()) << round;
            spin(microseconds(round * 50));
            ASSERT_EQ(cnx.CNX_DetachDevice(handle), 0u) << round;
        }
        CnxDeviceDesc* handle = attachServed(0xEE);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(cnx.CNX_DetachDevice(handle), 0u);
    });
}

// A client whose callback, once armed, holds the USB driver's event thread in the next event of the
// armed kind (a removal unless told) until the test lets it go or arms it for another kind: the VCI
// can then come and go before that thread sees it.
class HeldRemoval {
public:
    static HeldRemoval& get() {
        static HeldRemoval held;
        return held;
    }
    static void client(const CnxDeviceDesc* d, uint32_t event, uint32_t linkType) {
        Events::of(0).add(d, event, linkType);
        get().hold(event);
    }
    // Also lets go of a thread held in the kind armed before.
    void arm(uint32_t event = CNX_EVENT_GONE) {
        {
            std::lock_guard guard(lock_);
            armed_ = true;
            event_ = event;
            holding_ = false;
            ++round_;
        }
        changed_.notify_all();
    }
    bool waitHolding() {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, seconds(10), [&] { return holding_; });
    }
    void release() {
        {
            std::lock_guard guard(lock_);
            armed_ = false;
            ++round_;
        }
        changed_.notify_all();
    }

private:
    void hold(uint32_t event) {
        std::unique_lock guard(lock_);
        if (!armed_ || event != event_ || holding_) return;
        holding_ = true;
        changed_.notify_all();
        const uint64_t round = round_;
        changed_.wait_for(guard, seconds(30), [&] { return round_ != round; });  // bounded: a failed test goes on
    }

    std::mutex lock_;
    std::condition_variable changed_;
    bool armed_ = false;
    uint32_t event_ = CNX_EVENT_GONE;
    bool holding_ = false;
    uint64_t round_ = 0;
};

// One attached VCI (slot 1) whose client is HeldRemoval::client; the event thread is let go at the
// end, also of a test that failed while it was held.
class CnxHeldRemoval : public CnxFixture {
protected:
    void SetUp() override {
        CnxFixture::SetUp();
        vci_ = &addVci();
        ASSERT_EQ(init(&HeldRemoval::client), 0u);
        handle_ = attach(slotDevice(1));
        ASSERT_NE(handle_, nullptr);
    }
    void TearDown() override {
        HeldRemoval::get().release();
        CnxFixture::TearDown();
    }
    // Unplugs a VCI (the attached one by default); true once the event thread is held in
    // reporting that.
    bool unplugHeld(vorm::platform::SimUsbVci* vci = nullptr) {
        Events::of(0).clear();
        HeldRemoval::get().arm();
        (vci ? vci : vci_)->unplug();
        return HeldRemoval::get().waitHolding();
    }
    // Runs body while the event thread is held in the removal of a second VCI (slot 2), then plugs
    // that one in again; true once its arrival is heard, when every event from before has been heard.
    bool whileHeldByAnother(const std::function<void()>& body) {
        if (!other_) {
            other_ = &addVci("079b0028ffffff");
            if (!Events::of(0).waitFor(2, CNX_EVENT_ARRIVED)) return false;
        }
        if (!unplugHeld(other_)) return false;
        body();
        HeldRemoval::get().release();
        return other_->plug() && Events::of(0).waitFor(2, CNX_EVENT_ARRIVED);
    }

    vorm::platform::SimUsbVci* vci_ = nullptr;
    vorm::platform::SimUsbVci* other_ = nullptr;
    CnxDeviceDesc* handle_ = nullptr;
};

TEST_F(CnxHeldRemoval, AReservedVciWhosePlugBouncesIsOpenedAgainForItsHandle) {
    for (int bounces : {1, 3}) {
        // Plugged in and out while its removal is still being reported: each arrival is seen once
        // the VCI has left again, and it cannot be opened.
        ASSERT_TRUE(unplugHeld()) << bounces;
        for (int bounce = 0; bounce < bounces; ++bounce) {
            ASSERT_TRUE(vci_->plug());
            vci_->unplug();
        }
        HeldRemoval::get().release();
        // Each bounce is heard as an arrival and a removal; the handle stays reserved, disconnected.
        ASSERT_TRUE(Events::of(0).waitForCount(1, 1 + 2 * bounces)) << bounces;
        expectDisconnected(cnx, handle_);

        // Plugged in for good, it is opened again and serves the old handle.
        ASSERT_TRUE(vci_->plug());
        ASSERT_TRUE(Events::of(0).waitForCount(1, 2 + 2 * bounces)) << bounces;
        std::vector<uint32_t> heard{CNX_EVENT_GONE};
        for (int bounce = 0; bounce < bounces; ++bounce) {
            heard.push_back(CNX_EVENT_SEEN_AGAIN);
            heard.push_back(CNX_EVENT_GONE);
        }
        heard.push_back(CNX_EVENT_SEEN_AGAIN);
        EXPECT_EQ(eventsOf(0, 1), heard) << bounces;
        EXPECT_TRUE(echoes(cnx, handle_, static_cast<uint8_t>(bounces))) << bounces;
        uint32_t state = 0;
        EXPECT_EQ(cnx.CNX_GetLinkState(handle_, 1, &state), 0u);
        EXPECT_EQ(state, 1u) << bounces;
    }
    EXPECT_EQ(cnx.CNX_DetachDevice(handle_), 0u);
    const auto listed = enumerate();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].reserved, 0);
    EXPECT_EQ(listed[0].connected, 1);
}

TEST_F(CnxHeldRemoval, AReservedVciThatComesBackHeldByAnotherOpenerIsGoneUntilDetached) {
    ASSERT_TRUE(unplugHeld());
    ASSERT_TRUE(vci_->plug());
    auto holder = vorm::platform::usbBackend()->openStream(vci_->path());
    ASSERT_GE(holder.get(), 0);
    HeldRemoval::get().release();

    // Heard arriving and going; the handle cannot work, and says so.
    ASSERT_TRUE(Events::of(0).waitForCount(1, 3));
    EXPECT_EQ(eventsOf(0, 1), (std::vector<uint32_t>{CNX_EVENT_GONE, CNX_EVENT_SEEN_AGAIN, CNX_EVENT_GONE}));
    expectDisconnected(cnx, handle_);
    auto listed = enumerate();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].reserved, 1);
    EXPECT_EQ(listed[0].connected, 0);

    // Released, it is announced again, and serves a new attach once the other opener lets go.
    Events::of(0).clear();
    EXPECT_EQ(cnx.CNX_DetachDevice(handle_), 0u);
    ASSERT_TRUE(Events::of(0).waitFor(1, CNX_EVENT_ARRIVED));
    listed = enumerate();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].reserved, 0);
    EXPECT_EQ(listed[0].connected, 1);
    holder.reset();
    ASSERT_TRUE(vci_->waitConnected(false, 5000));
    CnxDeviceDesc* handle = attach(slotDevice(1));
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(echoes(cnx, handle, 0x66));
    EXPECT_EQ(cnx.CNX_DetachDevice(handle), 0u);
}

TEST_F(CnxHeldRemoval, TheLateEndOfAStreamLeavesTheStreamOpenedSinceAlone) {
    for (int round = 0; round < 10; ++round) {
        // While the event thread is held by another VCI's removal, the attached VCI hangs up and is
        // detached and attached anew: the end of its old stream is heard after that.
        ASSERT_TRUE(whileHeldByAnother([&] {
            ASSERT_TRUE(vci_->hangUp()) << round;
            ASSERT_EQ(cnx.CNX_DetachDevice(handle_), 0u) << round;
            handle_ = attach(slotDevice(1));
            ASSERT_NE(handle_, nullptr) << round;
        })) << round;

        EXPECT_TRUE(echoes(cnx, handle_, static_cast<uint8_t>(round))) << round;
        uint32_t state = 0;
        EXPECT_EQ(cnx.CNX_GetLinkState(handle_, 1, &state), 0u);
        EXPECT_EQ(state, 1u) << round;
    }
}

TEST_F(CnxHeldRemoval, AVciDetachedBeforeItsHangUpIsHeardStaysListedAndQuiet) {
    for (int round = 0; round < 10; ++round) {
        // While the event thread is held by another VCI's removal, the attached VCI hangs up and is
        // detached: the end of its stream is heard once it was let go of.
        ASSERT_TRUE(whileHeldByAnother([&] {
            ASSERT_TRUE(vci_->hangUp()) << round;
            ASSERT_EQ(cnx.CNX_DetachDevice(handle_), 0u) << round;
        })) << round;

        // Free and plugged in all along: never heard to go, listed, and served by the next attach.
        EXPECT_EQ(eventsOf(0, 1), std::vector<uint32_t>{}) << round;
        const auto listed = enumerate();
        ASSERT_EQ(listed.size(), 2u) << round;
        EXPECT_EQ(listed[0].reserved, 0) << round;
        EXPECT_EQ(listed[0].connected, 1) << round;
        handle_ = attach(slotDevice(1));
        ASSERT_NE(handle_, nullptr) << round;
        EXPECT_TRUE(echoes(cnx, handle_, static_cast<uint8_t>(round))) << round;
    }
}

TEST_F(CnxHeldRemoval, AVciBackBeforeItsBounceIsHeardKeepsTheStreamItWasOpenedWith) {
    // The plug bounces and is in for good while the event thread is held in the first removal; it is
    // held again once it has opened the VCI anew on its first arrival. The removal and arrival of
    // the bounce are still to come then, though the VCI serves that stream.
    ASSERT_TRUE(unplugHeld());
    ASSERT_TRUE(vci_->plug());
    vci_->unplug();
    ASSERT_TRUE(vci_->plug());
    HeldRemoval::get().arm(CNX_EVENT_SEEN_AGAIN);
    ASSERT_TRUE(HeldRemoval::get().waitHolding());
    ASSERT_TRUE(vci_->waitConnected(true, 5000));
    ASSERT_TRUE(vci_->send({0x77}));
    HeldRemoval::get().release();

    // Both arrivals heard: the handle receives what the VCI sent, is connected and serves.
    ASSERT_TRUE(vormtest::waitFor([] {
        const auto heard = eventsOf(0, 1);
        return std::count(heard.begin(), heard.end(), CNX_EVENT_SEEN_AGAIN) == 2;
    }));
    uint8_t byte = 0;
    uint32_t received = 0, state = 0;
    EXPECT_EQ(cnx.CNX_ReceiveData(handle_, &byte, 1, &received, 5000), 0u);
    EXPECT_EQ(received, 1u);
    EXPECT_EQ(byte, 0x77);
    EXPECT_EQ(cnx.CNX_GetLinkState(handle_, 1, &state), 0u);
    EXPECT_EQ(state, 1u);
    EXPECT_TRUE(echoes(cnx, handle_, 0x78));
    // Its clients never heard it go while it served them.
    const auto heard = eventsOf(0, 1);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), CNX_EVENT_GONE), 1) << ::testing::PrintToString(heard);
}


TEST_F(CnxHeldRemoval, AVciDetachedWhileAwayAfterAFailedReopenIsHeardArrivingOnce) {
    ASSERT_TRUE(whileHeldByAnother([] {}));  // the second VCI is there before the event thread is held
    // Plugged in and out while its removal is reported, it cannot be opened again at that arrival;
    // it is plugged in again and detached before that arrival is heard.
    ASSERT_TRUE(unplugHeld());
    ASSERT_TRUE(vci_->plug());
    vci_->unplug();
    HeldRemoval::get().arm(CNX_EVENT_GONE);  // held again once the re-open failed
    ASSERT_TRUE(HeldRemoval::get().waitHolding());
    ASSERT_TRUE(vci_->plug());
    ASSERT_EQ(cnx.CNX_DetachDevice(handle_), 0u);
    ASSERT_TRUE(whileHeldByAnother([] {}));

    // Its clients hear it arrive once, and it is listed free.
    EXPECT_EQ(eventsOf(0, 1), std::vector<uint32_t>{CNX_EVENT_ARRIVED});
    bool listed = false;
    for (const auto& d : enumerate()) {
        if (d.id[5] != 1) continue;
        listed = true;
        EXPECT_EQ(d.reserved, 0);
        EXPECT_EQ(d.connected, 1);
    }
    EXPECT_TRUE(listed);
    handle_ = attach(slotDevice(1));
    ASSERT_NE(handle_, nullptr);
    EXPECT_TRUE(echoes(cnx, handle_, 0x5C));
}

TEST_F(CnxFixture, ADetachMeetingABouncingPlugLeavesNoReservation) {
    auto& vci = addVci();
    auto& marker = addVci("079b0028ffffff");
    ASSERT_EQ(init(), 0u);
    // Listed free and connected once every event from before has been heard: the event thread takes
    // them in order, so that is once the marker VCI (slot 2), unplugged and plugged in, is heard back.
    const auto settledFree = [&] {
        Events::of(0).clear();
        marker.unplug();
        if (!marker.plug() || !Events::of(0).waitFor(2, CNX_EVENT_ARRIVED)) return false;
        for (const auto& listed : enumerate())
            if (listed.id[5] == 1) return listed.reserved == 0 && listed.connected == 1;
        return false;
    };
    std::mt19937 random(7);
    runBounded(seconds(120), [&] {
        for (int round = 0; round < 40; ++round) {
            CnxDeviceDesc* handle = attach(slotDevice(1));
            ASSERT_NE(handle, nullptr) << round;
            // The detach meets the removal, a re-open or an arrival, whichever comes at that point.
            std::thread detacher([&, at = microseconds(random() % 4000)] {
                spin(at);
                EXPECT_EQ(cnx.CNX_DetachDevice(handle), 0u) << round;
            });
            bool plugged = true;
            for (int bounce = 0; bounce < 2 && plugged; ++bounce) {
                vci.unplug();
                plugged = vci.plug();
            }
            detacher.join();
            ASSERT_TRUE(plugged) << round;
            ASSERT_TRUE(settledFree()) << round;
        }
    });
}

TEST_F(CnxFixture, AVciThatHangsUpOnOpeningIsNotLeftAttached) {
    auto& vci = addVci();
    vci.setOpening(vorm::platform::SimUsbVci::Opening::AnswerThenHangUp);
    ASSERT_EQ(init(), 0u);
    const CnxDeviceDesc device = slotDevice(1);
    CnxLinkParams params{};
    CnxDeviceDesc* handle = nullptr;
    const uint32_t code = cnx.CNX_AttachDevice(&device, 1, &params, &handle);
    if (code == 0) {
        // Hung up just after the attach looked: reported as gone at once.
        ASSERT_NE(handle, nullptr);
        expectGone(cnx, handle);
        return;
    }
    EXPECT_EQ(code, 10u);
    const auto listed = enumerate();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].reserved, 0);
}

TEST_F(CnxFixture, AVciThatNeverAnswersIsNotAttachedAfterTwoSeconds) {
    auto& vci = addVci();
    vci.setOpening(vorm::platform::SimUsbVci::Opening::Silent);
    ASSERT_EQ(init(), 0u);
    const auto start = steady_clock::now();
    EXPECT_EQ(attach(slotDevice(1), 1, 10), nullptr);
    EXPECT_GE(steady_clock::now() - start, milliseconds(1990));
    // Once it answers, it is attached.
    vci.setOpening(vorm::platform::SimUsbVci::Opening::Answer);
    CnxDeviceDesc* handle = attach(slotDevice(1));
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(echoes(cnx, handle, 0x42));
    EXPECT_EQ(cnx.CNX_DetachDevice(handle), 0u);
}

TEST_F(CnxFixture, AHalfMadeDevListMutexIsMadeAgain) {
    // A process killed right after creating the shared object left it empty.
    const std::string object = "/" + mutexName_ + "." + std::to_string(::getuid());
    const int fd = ::shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    addVci();
    ASSERT_EQ(init(), 0u);
    CnxDeviceDesc* handle = attach(slotDevice(1));
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(echoes(cnx, handle, 0x42));
}

TEST_F(CnxFixture, VcisOfASimulationFolderMadeAfterInitAreReported) {
    const std::string later = folder_ + "/later";
    ::setenv("VORM_USB_SIM_DIR", later.c_str(), 1);
    ASSERT_EQ(init(), 0u);
    vorm::platform::SimUsbVci vci(later);
    ASSERT_TRUE(vci.plug());
    ASSERT_TRUE(Events::of(0).waitFor(1, CNX_EVENT_ARRIVED));
    CnxDeviceDesc* handle = attach(slotDevice(1));
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(echoes(cnx, handle, 0x24));
    EXPECT_EQ(cnx.CNX_End(), 0u);
}

}  // namespace

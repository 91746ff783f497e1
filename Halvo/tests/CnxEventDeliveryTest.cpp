// Arrivals and removals reach the device list and the clients while a send waits on a VCI that
// stopped reading, in this process or in another one that loaded the library.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "Halvo/tests/CnxFixture.h"

using namespace halvotest;
using namespace std::chrono;
using vorm::platform::SimUsbVci;

namespace {

// Sends 6000 bytes again and again to one handle until it ends; a VCI that stopped reading makes
// each send wait its full 2000 ms.
class Sender {
public:
    Sender(Cnx& cnx, CnxDeviceDesc* handle) : thread_([this, &cnx, handle] {
        std::vector<uint8_t> out(6000, 0x55);
        while (!stop_) {
            uint32_t sent = 0;
            if (cnx.CNX_SendData(handle, out.data(), static_cast<uint32_t>(out.size()), &sent) != E_CNX_FAILED)
                continue;
            {
                std::lock_guard guard(lock_);
                timedOut_ = true;
            }
            changed_.notify_all();
        }
    }) {}
    ~Sender() { end(); }
    // Waits until a send has timed out: the VCI no longer takes bytes.
    bool waitStalled() {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, seconds(60), [&] { return timedOut_; });
    }
    void end() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::condition_variable changed_;
    bool timedOut_ = false;
    std::thread thread_;  // last: it uses the members above
};

void stopReading(SimUsbVci& vci) {
    ASSERT_TRUE(vci.waitConnected(true, 5000));
    vci.setMode(SimUsbVci::Mode::Sink);
    vci.pauseReading();
}

// The events a client heard, as (slot, event).
std::vector<std::pair<uint8_t, uint32_t>> eventsHeard(int client) {
    std::vector<std::pair<uint8_t, uint32_t>> heard;
    for (const auto& e : Events::of(client).snapshot()) heard.emplace_back(e.slot, e.event);
    return heard;
}

std::vector<uint8_t> slotsOf(const std::vector<CnxDeviceDesc>& list) {
    std::vector<uint8_t> slots;
    for (const auto& d : list) slots.push_back(d.id[5]);
    return slots;
}

// Three VCIs: A (slot 1) and B (slot 2) present at the start, C plugged in later (slot 3).
class CnxEventDelivery : public CnxFixture {
protected:
    void SetUp() override {
        CnxFixture::SetUp();
        a_ = &addVci("079b0028abcd01");
        b_ = &addVci("079b0028abcd02");
        c_ = &addVci("079b0028abcd03", false);
    }
    // B leaves and C arrives; every client heard of both.
    void swapBForC(std::initializer_list<int> clients) {
        b_->unplug();
        ASSERT_TRUE(c_->plug());
        for (int client : clients) {
            EXPECT_TRUE(Events::of(client).waitFor(2, CNX_EVENT_GONE)) << client;
            EXPECT_TRUE(Events::of(client).waitFor(3, CNX_EVENT_ARRIVED)) << client;
        }
    }
    // C is listed in place of B, and is free to attach.
    void expectCListedAndAttachable() {
        EXPECT_EQ(slotsOf(enumerateUntil(2)), (std::vector<uint8_t>{1, 3}));
        CnxDeviceDesc* handle = attach(slotDevice(3));
        ASSERT_NE(handle, nullptr);
        EXPECT_TRUE(echoes(cnx, handle, 0x33));
        EXPECT_EQ(cnx.CNX_DetachDevice(handle), 0u);
    }

    SimUsbVci* a_ = nullptr;
    SimUsbVci* b_ = nullptr;
    SimUsbVci* c_ = nullptr;
};

TEST_F(CnxEventDelivery, EventsAndCallsGoOnWhileThisProcessSendsToAStalledVci) {
    ASSERT_EQ(init(), 0u);
    CnxDeviceDesc* handle = attach(slotDevice(1));
    ASSERT_NE(handle, nullptr);
    stopReading(*a_);
    Sender sender(cnx, handle);
    ASSERT_TRUE(sender.waitStalled());
    Events::of(0).clear();
    swapBForC({0});
    // Right while the sends still wait.
    expectCListedAndAttachable();
    uint32_t state = 9;
    EXPECT_EQ(cnx.CNX_GetLinkState(handle, 1, &state), 0u);
    EXPECT_EQ(state, 1u);
    a_->resumeReading();
    sender.end();
    EXPECT_EQ(cnx.CNX_DetachDevice(handle), 0u);
}

TEST_F(CnxEventDelivery, EventsAndCallsGoOnWhileAnotherProcessSendsToAStalledVci) {
    // A second copy of the library keeps state of its own, as another process would, and shares
    // "devListMutex".
    const auto copy = std::filesystem::path(folder_) / "other" / "libHalvo.so";
    std::filesystem::create_directories(copy.parent_path());
    std::filesystem::copy_file(HALVO_LIBRARY, copy);
    Cnx other(copy.c_str());
    auto params = clientParams(secondClient);
    ASSERT_EQ(other.CNX_Init(&params), 0u);
    const CnxDeviceDesc deviceA = slotDevice(1);
    CnxLinkParams link{};
    CnxDeviceDesc* otherHandle = nullptr;
    ASSERT_EQ(other.CNX_AttachDevice(&deviceA, 1, &link, &otherHandle), 0u);
    stopReading(*a_);
    {
        Sender sender(other, otherHandle);
        ASSERT_TRUE(sender.waitStalled());

        // This process starts meanwhile: it hears of both present VCIs and lists them.
        ASSERT_EQ(init(), 0u);
        EXPECT_EQ(eventsHeard(0), (std::vector<std::pair<uint8_t, uint32_t>>{{1, CNX_EVENT_ARRIVED},
                                                                           {2, CNX_EVENT_ARRIVED}}));
        EXPECT_EQ(slotsOf(enumerate()), (std::vector<uint8_t>{1, 2}));
        Events::of(1).clear();
        swapBForC({0, 1});
        EXPECT_EQ(slotsOf(enumerateUntil(2)), (std::vector<uint8_t>{1, 3}));
        a_->resumeReading();
    }
    EXPECT_EQ(other.CNX_DetachDevice(otherHandle), 0u);
    EXPECT_EQ(other.CNX_End(), 0u);
    // A is free for this process now, and C was never held.
    expectCListedAndAttachable();
    a_->setMode(SimUsbVci::Mode::Echo);
    CnxDeviceDesc* handle = attach(deviceA);
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(echoes(cnx, handle, 0x44));
    EXPECT_EQ(cnx.CNX_DetachDevice(handle), 0u);
}

}  // namespace
